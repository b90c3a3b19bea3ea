// What the shell puts in the place of the web view's own drop target: files
// dragged onto the view are reported to the host as window events (enter,
// over, drop, leave) and never reach a page, and no other drag is accepted.
//
// A page's own drag and drop is lost with it: the windowed web view has no
// documented call that hands a drag on to the runtime (its drag methods
// belong to the composition controller), and the runtime's target is not
// read out of the window property the system keeps for RegisterDragDrop.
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
// `window`. Files are accepted as a copy; other data is reported but not
// accepted.
Microsoft::WRL::ComPtr<IDropTarget> make_drop_target(
    HWND window, std::function<void(const DragDropEvent&)> report);

// Registers `target` in the place of the drop target registered on each
// window below `root` that belongs to this process; windows of other
// processes, and the windows below them, are left alone. The windows where
// `target` now is (none: nothing was replaced).
std::vector<HWND> replace_drop_targets(HWND root, IDropTarget* target);

}  // namespace quorila::shell::win32
