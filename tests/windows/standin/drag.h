// Drag and drop on the stand-in runtime: the web view's window gets a drop
// target of the runtime's own (as the real runtime registers one), and a
// scenario's "drag" step plays the system's part of a drag over that window
// against whatever target is registered there when it comes.
#pragma once

#include <windows.h>

#include "record.h"

namespace standin {

// Makes the web view's window inside `container` and the runtime's drop
// target for it, registered on that window or, `in_browser_process`, on a
// window of the browser process that the program cannot reach.
void add_web_view_window(HWND container, bool in_browser_process);

// The controller's AllowExternalDrop, which the runtime's target honours.
void set_external_drop(bool allowed);

// Plays {"step": "drag", "data": "text" | "files", "end": "drop" | "leave"}:
// enter, over, then drop or leave, each with the answer the system gets.
json play_drag(const json& step);

}  // namespace standin
