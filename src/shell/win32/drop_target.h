// What the shell puts in the place of the web view's own drop target: files
// dragged onto the view are reported to the host as window events (enter,
// over, drop, leave) and never reach a page; every other drag (a page's own
// drag and drop, which the engine carries through the system's) goes on to
// the runtime's target.
#pragma once

#include <windows.h>

#include <ole2.h>
#include <wrl/client.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/webview.h"

namespace quorila::shell::win32 {

// The paths of the files in dragged data (CF_HDROP), or none.
std::vector<std::string> dragged_paths(IDataObject* data);

// A drop target whose reports carry positions in the client coordinates of
// `window`. Files are accepted as a copy. Other data goes to `runtime` (the
// target the runtime had registered), whose answers go back to the system;
// without one it is reported but not accepted.
Microsoft::WRL::ComPtr<IDropTarget> make_drop_target(
    HWND window, std::function<void(const DragDropEvent&)> report,
    Microsoft::WRL::ComPtr<IDropTarget> runtime = nullptr);

// The drop target registered on `window` (RegisterDragDrop keeps it in a
// window property), with a reference of the caller's; none if there is none
// or the window belongs to another process.
Microsoft::WRL::ComPtr<IDropTarget> registered_drop_target(HWND window);

}  // namespace quorila::shell::win32
