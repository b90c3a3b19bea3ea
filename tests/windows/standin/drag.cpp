#include "drag.h"

#include <ole2.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/win32/com_handler.h"

namespace standin {
namespace {

// The one window the stand-in makes for a web view's page.
HWND web_view_window = nullptr;

// Plain COM objects: these are the system's and the runtime's own, not
// references the program is accountable for.
namespace com = quorila::shell::com;

// The runtime's drop target: records each call and answers with effects of
// its own (move on entry and drop, link over the page), so that its answers
// can be told from the shell's (copy, or none).
class RuntimeDropTarget final : public com::Object<IDropTarget> {
 public:
  RuntimeDropTarget() : Object(IID_IDropTarget) {}
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point,
                                      DWORD* effect) override {
    FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    record({{"call", "runtime-drop-target.DragEnter"},
            {"text", data && data->QueryGetData(&text) == S_OK},
            {"point", {point.x, point.y}}});
    if (!effect) return E_INVALIDARG;
    *effect = DROPEFFECT_MOVE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    record({{"call", "runtime-drop-target.DragOver"}, {"point", {point.x, point.y}}});
    if (!effect) return E_INVALIDARG;
    *effect = DROPEFFECT_LINK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    record({{"call", "runtime-drop-target.DragLeave"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL point, DWORD* effect) override {
    record({{"call", "runtime-drop-target.Drop"}, {"point", {point.x, point.y}}});
    if (!effect) return E_INVALIDARG;
    *effect = DROPEFFECT_MOVE;
    return S_OK;
  }
};

// Dragged data: text, as a page's own drag carries it, or files.
class DraggedData final : public com::Object<IDataObject> {
 public:
  explicit DraggedData(bool files) : Object(IID_IDataObject), files_(files) {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    std::wstring content = files_ ? std::wstring(L"C:\\users\\someone\\notes.txt") + L'\0'
                                  : std::wstring(L"a card from the page");
    content += L'\0';
    const SIZE_T header = files_ ? sizeof(DROPFILES) : 0;
    const SIZE_T bytes = header + content.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* base = static_cast<char*>(GlobalLock(memory));
    if (files_) {
      auto* drop = reinterpret_cast<DROPFILES*>(base);
      drop->pFiles = sizeof(DROPFILES);
      drop->fWide = TRUE;
    }
    std::memcpy(base + header, content.data(), content.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!format || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    return format->cfFormat == (files_ ? CF_HDROP : CF_UNICODETEXT) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  const bool files_;
};

json answer(const char* call, HRESULT result, DWORD effect) {
  return {{"call", call}, {"result", hresult_hex(result)}, {"effect", effect}};
}

}  // namespace

void add_web_view_window(HWND container) {
  RECT area{};
  GetClientRect(container, &area);
  web_view_window = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, area.right,
                                    area.bottom, container, nullptr, nullptr, nullptr);
  auto* target = new RuntimeDropTarget;
  const HRESULT registered = RegisterDragDrop(web_view_window, target);
  target->Release();  // the registration holds it
  record({{"call", "runtime.drop-target-registered"}, {"result", hresult_hex(registered)}});
}

json play_drag(const json& step) {
  const bool files = step.value("data", "text") == "files";
  json played = {{"call", "runtime.dragged"}, {"data", files ? "files" : "text"}};
  auto* target =
      web_view_window
          ? static_cast<IDropTarget*>(GetPropW(web_view_window, L"OleDropTargetInterface"))
          : nullptr;
  if (!target) {
    played["answers"] = "no drop target";
    return played;
  }
  // The system holds the target while the drag is over its window.
  target->AddRef();
  auto* data = new DraggedData(files);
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
