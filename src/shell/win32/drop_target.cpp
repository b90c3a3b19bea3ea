#include "shell/win32/drop_target.h"

#include <shellapi.h>

#include <optional>
#include <utility>

#include "base/wide.h"
#include "shell/win32/com_handler.h"

namespace quorila::shell::win32 {

using Microsoft::WRL::ComPtr;

// The paths of the files in dragged data, if it carries any.
std::vector<std::string> dragged_paths(IDataObject* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    auto drop = static_cast<HDROP>(medium.hGlobal);
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length, L'\0');
      if (length && DragQueryFileW(drop, i, path.data(), length + 1) == length) {
        paths.push_back(narrow(path));
      }
    }
  }
  ReleaseStgMedium(&medium);
  return paths;
}

namespace {

// Takes the place of the runtime's own drop target: files dragged onto the
// web view are reported to the host as window events and never reach a
// page; any other drag is reported but not accepted (see the header).
class DropTarget final : public com::Object<IDropTarget> {
 public:
  DropTarget(HWND window, std::function<void(const DragDropEvent&)> report)
      : Object(IID_IDropTarget), window_(window), report_(std::move(report)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point,
                                      DWORD* effect) override {
    std::vector<std::string> paths = dragged_paths(data);
    return guarded(effect, [&] {
      has_files_ = !paths.empty();
      report(DragDropEvent::Kind::Enter, std::move(paths), point);
    });
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    return guarded(effect, [&] { report(DragDropEvent::Kind::Over, {}, point); });
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    DWORD effect = DROPEFFECT_NONE;
    return guarded(&effect, [&] { report(DragDropEvent::Kind::Leave, {}, std::nullopt); });
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    return guarded(effect, [&] {
      std::vector<std::string> paths = dragged_paths(data);
      has_files_ = !paths.empty();
      report(DragDropEvent::Kind::Drop, std::move(paths), point);
    });
  }

 private:
  ~DropTarget() override = default;

  template <typename F>
  HRESULT guarded(DWORD* effect, F&& step) {
    if (!effect) return E_INVALIDARG;
    try {
      step();
    } catch (...) {
      has_files_ = false;
    }
    // Files are taken (and go nowhere else); anything else is not accepted.
    *effect = has_files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }

  void report(DragDropEvent::Kind kind, std::vector<std::string> paths,
              std::optional<POINTL> screen) {
    DragDropEvent event;
    event.kind = kind;
    event.paths = std::move(paths);
    if (screen) {
      POINT point{screen->x, screen->y};
      ScreenToClient(window_, &point);
      event.x = point.x;
      event.y = point.y;
    }
    if (report_) report_(event);
  }

  const HWND window_;
  const std::function<void(const DragDropEvent&)> report_;
  bool has_files_ = false;
};

bool of_this_process(HWND window) {
  DWORD process = 0;
  return GetWindowThreadProcessId(window, &process) != 0 && process == GetCurrentProcessId();
}

// The runtime registers its target on a descendant of the web view's window
// in the host's process, which hosts revoke and replace with their own
// (WebView2Feedback #278, #1480); others among the descendants belong to
// the browser process (#5540).
void replace_below(HWND parent, IDropTarget* target, std::vector<HWND>& replaced) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // A window of another process (the runtime's browser process has some
    // among the web view's) is not ours to change, nor what lies below it.
    if (!of_this_process(child)) continue;
    // RevokeDragDrop succeeds only where a target was registered; the
    // system then lets go of it.
    if (RevokeDragDrop(child) == S_OK) {
      if (const HRESULT result = RegisterDragDrop(child, target); SUCCEEDED(result)) {
        replaced.push_back(child);
      }
    }
    replace_below(child, target, replaced);
  }
}

}  // namespace

ComPtr<IDropTarget> make_drop_target(HWND window,
                                     std::function<void(const DragDropEvent&)> report) {
  return com::adopt<IDropTarget>(new DropTarget(window, std::move(report)));
}

std::vector<HWND> replace_drop_targets(HWND root, IDropTarget* target) {
  std::vector<HWND> replaced;
  if (root && target) replace_below(root, target, replaced);
  return replaced;
}

}  // namespace quorila::shell::win32
