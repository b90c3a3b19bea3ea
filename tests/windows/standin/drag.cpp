#include "drag.h"

#include <ole2.h>

#include <string>
#include <vector>

#include "../dragged_data.h"
#include "shell/win32/com_handler.h"

namespace standin {
namespace {

// The one window the stand-in makes for a web view's page.
HWND web_view_window = nullptr;
// The runtime's drop target for that window, and whether it is registered
// there (in this process) or on a window of the browser process, where the
// system hands it the drags over the page itself.
IDropTarget* runtime_target = nullptr;
bool target_in_browser_process = false;
// The controller's AllowExternalDrop (default TRUE).
bool external_drop_allowed = true;

// Plain COM objects: these are the system's and the runtime's own, not
// references the program is accountable for.
namespace com = quorila::shell::com;

// The runtime's drop target: records each call and answers with effects of
// its own (move on entry and drop, link over the page), so that its answers
// can be told from the shell's (copy, or none).
//
// With AllowExternalDrop off it takes no drag at all, a page's own drags
// included: "Setting AllowExternalDrop = false ... will block any drag"
// (WebView2Feedback #4830, answered "by design"), although the reference
// describes the property as covering drags from outside the web view only.
class RuntimeDropTarget final : public com::Object<IDropTarget> {
 public:
  RuntimeDropTarget() : Object(IID_IDropTarget) {}
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point,
                                      DWORD* effect) override {
    FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    record({{"call", "runtime-drop-target.DragEnter"},
            {"text", data && data->QueryGetData(&text) == S_OK},
            {"external_drop", external_drop_allowed},
            {"point", {point.x, point.y}}});
    return give(effect, DROPEFFECT_MOVE);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    record({{"call", "runtime-drop-target.DragOver"}, {"point", {point.x, point.y}}});
    return give(effect, DROPEFFECT_LINK);
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    record({{"call", "runtime-drop-target.DragLeave"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL point, DWORD* effect) override {
    record({{"call", "runtime-drop-target.Drop"}, {"point", {point.x, point.y}}});
    return give(effect, DROPEFFECT_MOVE);
  }

 private:
  static HRESULT give(DWORD* effect, DWORD wanted) {
    if (!effect) return E_INVALIDARG;
    *effect = external_drop_allowed ? wanted : DROPEFFECT_NONE;
    return S_OK;
  }
};

json answer(const char* call, HRESULT result, DWORD effect) {
  return {{"call", call}, {"result", hresult_hex(result)}, {"effect", effect}};
}

}  // namespace

void add_web_view_window(HWND container, bool in_browser_process) {
  RECT area{};
  GetClientRect(container, &area);
  web_view_window = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, area.right,
                                    area.bottom, container, nullptr, nullptr, nullptr);
  if (runtime_target) runtime_target->Release();
  runtime_target = new RuntimeDropTarget;
  target_in_browser_process = in_browser_process;
  if (in_browser_process) {
    // Among the web view's windows some belong to the browser process
    // (WebView2Feedback #5540); its target is registered there, out of the
    // program's reach, and no window of the program's process has one.
    record({{"call", "runtime.drop-target-registered"}, {"in", "browser process"}});
    return;
  }
  const HRESULT registered = RegisterDragDrop(web_view_window, runtime_target);
  record({{"call", "runtime.drop-target-registered"},
          {"in", "program's process"},
          {"result", hresult_hex(registered)}});
}

void set_external_drop(bool allowed) { external_drop_allowed = allowed; }

json play_drag(const json& step) {
  const bool files = step.value("data", "text") == "files";
  json played = {{"call", "runtime.dragged"}, {"data", files ? "files" : "text"}};
  // The system's part: the target registered on the window under the
  // pointer (the system's own bookkeeping, which only it may read), or the
  // browser process's own.
  IDropTarget* target = nullptr;
  if (web_view_window) {
    target = target_in_browser_process
                 ? runtime_target
                 : static_cast<IDropTarget*>(GetPropW(web_view_window, L"OleDropTargetInterface"));
  }
  if (!target) {
    played["answers"] = "no drop target";
    return played;
  }
  // The system holds the target while the drag is over its window.
  target->AddRef();
  // Text, as a page's own drag carries it, or files.
  auto* data = files ? new quorila::testing::DraggedData({L"C:\\users\\someone\\notes.txt"})
                     : new quorila::testing::DraggedData({}, L"a card from the page");
  POINT point{40, 30};
  ClientToScreen(web_view_window, &point);
  const POINTL at{point.x, point.y};
  json answers = json::array();
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  HRESULT result = target->DragEnter(data, MK_LBUTTON, at, &effect);
  answers.push_back(answer("DragEnter", result, effect));
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  result = target->DragOver(MK_LBUTTON, POINTL{at.x + 5, at.y + 5}, &effect);
  answers.push_back(answer("DragOver", result, effect));
  if (step.value("end", "drop") == "leave") {
    result = target->DragLeave();
    answers.push_back(answer("DragLeave", result, 0));
  } else {
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    result = target->Drop(data, 0, POINTL{at.x + 5, at.y + 5}, &effect);
    answers.push_back(answer("Drop", result, effect));
  }
  data->Release();
  target->Release();
  played["answers"] = std::move(answers);
  return played;
}

}  // namespace standin
