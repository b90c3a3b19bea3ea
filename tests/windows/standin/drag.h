// Drag and drop on the stand-in runtime: the web view's window gets a drop
// target of the runtime's own (as the real runtime registers one), and a
// scenario's "drag" step plays the system's part of a drag over that window
// against whatever target is registered there when it comes.
#pragma once

#include <windows.h>

#include "record.h"

namespace standin {

// Makes the web view's window inside `container` and registers the
// runtime's drop target on it.
void add_web_view_window(HWND container);

// Plays {"step": "drag", "data": "text" | "files", "end": "drop" | "leave"}:
// enter, over, then drop or leave, each with the answer the system gets.
json play_drag(const json& step);

}  // namespace standin
