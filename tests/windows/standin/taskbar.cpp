/*
 * Puts recorders in the way of a program's taskbar, flashing, tray icon and application identity
 * calls, so that a run can be judged by its JSON records. The taskbar object is replaced through
 * COM: a registered class factory hands out an object that records calls instead of drawing
 * anything. The plain functions are replaced by patching the program's import table, with the
 * system's addresses kept in file-level pointers. Both entry points at the end must run before the
 * calls they are to catch, and the taskbar one needs COM initialised on its thread.
 */
#include "taskbar.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstring>

#include "record.h"

namespace standin {
namespace {

// Matches whole values, not bits, so a combination of flags comes out as "other".
const char* state_name(TBPFLAG flags) {
  switch (flags) {
    case TBPF_NOPROGRESS:
      return "none";
    case TBPF_INDETERMINATE:
      return "indeterminate";
    case TBPF_NORMAL:
      return "normal";
    case TBPF_ERROR:
      return "error";
    case TBPF_PAUSED:
      return "paused";
  }
  return "other";
}

// Records each call as "taskbar.<method>"; the methods the program has no
// business calling record as unexpected ("taskbar.unexpected").
class TaskbarList final : public ITaskbarList3 {
 public:
  // Answers for the interfaces up to ITaskbarList3; a request for a later one, such as
  // ITaskbarList4, fails with E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITaskbarList) ||
        IsEqualIID(riid, IID_ITaskbarList2) || IsEqualIID(riid, IID_ITaskbarList3)) {
      *out = static_cast<ITaskbarList3*>(this);
      // The caller receives its own reference and has to release it.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the member is gone once the object deletes itself.
    const ULONG left = --references_;
    if (left == 0) {
      // Written once, at the last release, so a record without this entry shows that a reference
      // was still held.
      record({{"call", "taskbar.released"}});
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE HrInit() override {
    record({{"call", "taskbar.HrInit"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return unexpected("AddTab"); }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return unexpected("DeleteTab"); }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return unexpected("ActivateTab"); }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return unexpected("SetActiveAlt"); }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override {
    return unexpected("MarkFullscreenWindow");
  }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done,
                                             ULONGLONG total) override {
    record({{"call", "taskbar.SetProgressValue"},
            {"own_window", own(window)},
            {"done", done},
            {"total", total}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG flags) override {
    record({{"call", "taskbar.SetProgressState"},
            {"own_window", own(window)},
            {"state", state_name(flags)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return unexpected("RegisterTab"); }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return unexpected("UnregisterTab"); }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return unexpected("SetTabOrder"); }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override {
    return unexpected("SetTabActive");
  }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return unexpected("ThumbBarAddButtons");
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return unexpected("ThumbBarUpdateButtons");
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override {
    return unexpected("ThumbBarSetImageList");
  }
  // A null icon, which is how a program removes its overlay, is recorded with "icon" false and no
  // size fields.
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon, LPCWSTR description) override {
    json entry = {{"call", "taskbar.SetOverlayIcon"},
                  {"own_window", own(window)},
                  {"icon", icon != nullptr},
                  {"description", text_or_null(description)}};
    ICONINFO info{};
    if (icon && GetIconInfo(icon, &info)) {
      BITMAP bitmap{};
      // A monochrome icon has no colour bitmap, so its entry carries no width, height or bits.
      if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
        entry["width"] = bitmap.bmWidth;
        entry["height"] = bitmap.bmHeight;
        entry["bits"] = bitmap.bmBitsPixel;
      }
      // GetIconInfo creates new bitmaps that belong to the caller; without these deletes every
      // overlay change would leak GDI objects.
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    }
    record(entry);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override {
    return unexpected("SetThumbnailTooltip");
  }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override {
    return unexpected("SetThumbnailClip");
  }

 private:
  // True for an existing window of this process that has no parent. GetParent also returns the
  // owner of a popup, so an owned dialog counts as false. For an invalid handle the process id
  // stays 0 and IsWindow fails.
  static bool own(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return IsWindow(window) && process == GetCurrentProcessId() && !GetParent(window);
  }
  // Leaves a record naming the method and fails the call, so the caller sees an unsupported
  // method.
  static HRESULT unexpected(const char* method) {
    record({{"call", "taskbar.unexpected"}, {"method", method}});
    return E_NOTIMPL;
  }
  // Starts at 1 for the creator, which is the reference CreateInstance gives back.
  ULONG references_ = 1;
};

class Factory final : public IClassFactory {
 public:
  // Takes no reference here because the count is a constant and the object is never deleted.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives as long as the process.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The new list starts at 1 reference, QueryInterface raises it to 2, and Release drops it to 1,
  // owned by the caller. If the interface is refused, the same Release goes from 1 to 0 and
  // deletes the list, so the record shows "taskbar.created" followed by "taskbar.released".
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    record({{"call", "taskbar.created"}});
    auto* list = new TaskbarList;
    const HRESULT result = list->QueryInterface(riid, out);
    list->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

using FlashWindowExFn = BOOL(WINAPI*)(PFLASHWINFO);
// Null until hook_import finds the import and stores the system's address.
FlashWindowExFn system_flash = nullptr;

BOOL WINAPI recorded_flash(PFLASHWINFO info) {
  json entry = {{"call", "FlashWindowEx"}};
  if (info) {
    entry["flags"] = info->dwFlags;
    // FLASHW_STOP is 0, so it can only be recognised by comparing the whole value, not by masking
    // a bit.
    entry["stop"] = info->dwFlags == FLASHW_STOP;
    entry["until_foreground"] = (info->dwFlags & FLASHW_TIMERNOFG) != 0;
    entry["tray"] = (info->dwFlags & FLASHW_TRAY) != 0;
  }
  record(entry);
  // Passes the call on, so the window still flashes and the program gets the system's answer.
  return system_flash ? system_flash(info) : FALSE;
}

using SetIdentityFn = HRESULT(WINAPI*)(PCWSTR);
SetIdentityFn system_set_identity = nullptr;

// Counts hidden top-level windows too, since EnumWindows reports them and visibility is not
// checked.
int own_windows() {
  int count = 0;
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) ++*reinterpret_cast<int*>(context);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// Wine keeps no identity (its GetCurrentProcessExplicitAppUserModelID
// answers E_NOTIMPL), so the call itself is what the record shows, with the
// number of the process's top-level windows at that moment.
HRESULT WINAPI recorded_set_identity(PCWSTR identity) {
  // The system is called first so that its result can go into the same entry.
  const HRESULT result = system_set_identity ? system_set_identity(identity) : E_NOTIMPL;
  record({{"call", "SetCurrentProcessExplicitAppUserModelID"},
          {"identity", text_or_null(identity)},
          {"windows", own_windows()},
          {"result", hresult_hex(result)}});
  return result;
}

// Points the program's import of `function` from `module` at `replacement`;
// the system's function goes to `original`. Whether it was found.
bool hook_import(const char* module, const char* function, void* replacement, void** original) {
  // A null name gives the base of the executable itself. Only its own import table is patched:
  // calls made from other DLLs, or through GetProcAddress, still reach the system.
  auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!directory.VirtualAddress) return false;
  // The descriptors have no count; the array ends at one whose Name is zero.
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name; ++import) {
    if (_stricmp(reinterpret_cast<const char*>(base + import->Name), module) != 0) continue;
    // Two parallel arrays: the first still holds the names, while the loader has overwritten the
    // second with function addresses. They must advance together so that a matching name leads to
    // its address slot.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++addresses) {
      // An import by ordinal has no name to compare, and reading one would follow a number as if
      // it were an offset.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD old = 0;
      // The address table may be read-only once loaded, so the slot is made writable first; on
      // failure the import stays untouched.
      if (!VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE,
                          &old)) {
        return false;
      }
      *original = reinterpret_cast<void*>(addresses->u1.Function);
      // Installed after the original is stored, so a replacement that runs at once already has a
      // function to forward to.
      addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      // Restores the earlier protection; the last argument is required, so the old value is simply
      // overwritten.
      VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

}  // namespace

using ShellNotifyIconFn = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);
ShellNotifyIconFn system_notify_icon = nullptr;
// Tray icon state as left by the latest add, modify or delete.
NotifyIcon icon_state;

const char* notify_op(DWORD op) {
  switch (op) {
    case NIM_ADD:
      return "add";
    case NIM_MODIFY:
      return "modify";
    case NIM_DELETE:
      return "delete";
    case NIM_SETVERSION:
      return "set-version";
    case NIM_SETFOCUS:
      return "set-focus";
  }
  return "other";
}

// Records the call and answers as the shell does (the system's own is not
// asked: Wine's has no notification area to show it in).
BOOL WINAPI recorded_notify_icon(DWORD op, PNOTIFYICONDATAW data) {
  json entry = {{"call", "Shell_NotifyIconW"}, {"op", notify_op(op)}};
  if (data) {
    entry["own_window"] = IsWindow(data->hWnd) != FALSE;
    // The shell's structure marks its valid fields in uFlags, so the texts are read only when
    // their flag is set.
    if (data->uFlags & NIF_TIP) entry["tip"] = text_or_null(data->szTip);
    if (data->uFlags & NIF_INFO) {
      entry["title"] = text_or_null(data->szInfoTitle);
      entry["text"] = text_or_null(data->szInfo);
    }
    entry["icon"] = (data->uFlags & NIF_ICON) && data->hIcon;
    // uVersion shares its storage with a timeout, so it means a version only for this operation.
    if (op == NIM_SETVERSION) entry["version"] = data->uVersion;
    if (op == NIM_ADD || op == NIM_MODIFY) {
      icon_state.present = true;
      icon_state.window = data->hWnd;
      icon_state.id = data->uID;
      // A modify without NIF_MESSAGE keeps the callback message set earlier.
      if (data->uFlags & NIF_MESSAGE) icon_state.callback = data->uCallbackMessage;
    } else if (op == NIM_DELETE) {
      // Window, id and callback keep their last values; only the presence changes.
      icon_state.present = false;
    }
  }
  record(entry);
  return TRUE;
}

// Returns a copy, so a caller must ask again to see later changes.
NotifyIcon notify_icon() { return icon_state; }

// Call this once: a second pass would store the replacement as the system's function, and
// recorded_set_identity would then call itself without end. An import the program lacks is left
// out silently.
void record_app_identity() {
  hook_import("shell32.dll", "Shell_NotifyIconW", reinterpret_cast<void*>(&recorded_notify_icon),
              reinterpret_cast<void**>(&system_notify_icon));
  hook_import("shell32.dll", "SetCurrentProcessExplicitAppUserModelID",
              reinterpret_cast<void*>(&recorded_set_identity),
              reinterpret_cast<void**>(&system_set_identity));
}

void record_taskbar() {
  // Keeps a second call from hooking again, which would make recorded_flash its own original.
  static bool done = false;
  if (done) return;
  done = true;
  // Static because COM keeps using the factory after this function returns.
  static Factory factory;
  DWORD cookie = 0;
  // An in-process registration is found by later CoCreateInstance calls in this process, and
  // REGCLS_MULTIPLEUSE lets one registration serve any number of them.
  const HRESULT result = CoRegisterClassObject(CLSID_TaskbarList, &factory, CLSCTX_INPROC_SERVER,
                                               REGCLS_MULTIPLEUSE, &cookie);
  record({{"call", "runtime.taskbar-recorded"}, {"result", hresult_hex(result)}});
  // The hook is installed while the entry is being built; "found" is false when the program does
  // not import FlashWindowEx by name or the slot could not be made writable.
  record({{"call", "runtime.flash-recorded"},
          {"found",
           hook_import("user32.dll", "FlashWindowEx", reinterpret_cast<void*>(&recorded_flash),
                       reinterpret_cast<void**>(&system_flash))}});
}

}  // namespace standin
