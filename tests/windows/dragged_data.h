// Dragged data for the drag-and-drop tests: files as a file manager offers
// them (CF_HDROP with wide paths), or else text as a page's own drag
// carries it (CF_UNICODETEXT), or, with neither, no format at all.
#pragma once

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shell/win32/com_handler.h"

namespace quorila::testing {

// Serves one fixed set of dragged data to a drop target through IDataObject, as global memory.
// QueryGetData decides which format is on offer and GetData asks it first, so the two agree; paths
// win over text when both are given. Each successful GetData builds a new block that the receiver
// must release, and both members are const, so repeated calls give the same content. The
// destructor is private, so an instance has to be made with new.
class DraggedData final : public shell::com::Object<IDataObject> {
 public:
  explicit DraggedData(std::vector<std::wstring> paths, std::wstring text = {})
      : Object(IID_IDataObject), paths_(std::move(paths)), text_(std::move(text)) {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    const bool files = !paths_.empty();
    std::wstring content;
    if (files) {
      for (const auto& path : paths_) content += path + L'\0';
    } else {
      content = text_;
    }
    // For files this extra NUL ends the list, for text it is the terminator. The single path
    // C:\a.txt gives 8 characters and 2 NULs, 20 bytes, placed after the 20-byte DROPFILES header:
    // 40 bytes in all.
    content += L'\0';
    const SIZE_T header = files ? sizeof(DROPFILES) : 0;
    const SIZE_T bytes = header + content.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!memory) return E_OUTOFMEMORY;
    auto* base = static_cast<char*>(GlobalLock(memory));
    if (files) {
      auto* drop = reinterpret_cast<DROPFILES*>(base);
      // Offset from the start of the block to the path list, which the copy below puts right after
      // the header.
      drop->pFiles = sizeof(DROPFILES);
      drop->fWide = TRUE;
    }
    std::memcpy(base + header, content.data(), content.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // Null makes the receiver the owner: ReleaseStgMedium then frees the block itself.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    // tymed is a bit mask, so a request that allows other media as well passes if global memory is
    // among them.
    if (!format || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    if (!paths_.empty()) return format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
    if (!text_.empty()) return format->cfFormat == CF_UNICODETEXT ? S_OK : DV_E_FORMATETC;
    return DV_E_FORMATETC;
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
  ~DraggedData() override = default;
  const std::vector<std::wstring> paths_;
  const std::wstring text_;
};

}  // namespace quorila::testing
