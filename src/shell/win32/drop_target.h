// What the shell puts in the place of the web view's own drop target: files
// dragged onto the view are reported to the host as window events (enter,
// over, drop, leave) and never reach a page.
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
// `window`. Files are accepted as a copy; other data is not accepted.
Microsoft::WRL::ComPtr<IDropTarget> make_drop_target(
    HWND window, std::function<void(const DragDropEvent&)> report);

}  // namespace quorila::shell::win32
