#include "shell/win32/missing_runtime_dialog.h"

#include <shellapi.h>

namespace quorila::shell::win32 {
namespace {

constexpr wchar_t kOwnProcedure[] = L"QuorilaDialogProcedure";

// Escape, Alt+F4 and the close box reach the dialog as the Cancel command.
// A dialog that does not end on it by itself (some implementations of the
// common controls do so only when there is a Cancel button) gets it as a
// click on its one button.
LRESULT CALLBACK cancel_ends_dialog(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto own = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOwnProcedure));
  if (message == WM_NCDESTROY && own) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
    RemovePropW(hwnd, kOwnProcedure);
  }
  const LRESULT result = own ? CallWindowProcW(own, hwnd, message, wparam, lparam)
                             : DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL && IsWindow(hwnd) &&
      IsWindowVisible(hwnd)) {
    PostMessageW(hwnd, TDM_CLICK_BUTTON, IDOK, 0);
  }
  return result;
}

HRESULT CALLBACK on_dialog_event(HWND hwnd, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_CREATED && hwnd) {
    const LONG_PTR own = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
    if (own && SetPropW(hwnd, kOwnProcedure, reinterpret_cast<HANDLE>(own))) {
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&cancel_ends_dialog));
    }
  }
  if (notification == TDN_HYPERLINK_CLICKED && lparam) {
    // Whatever the system answers, the dialog stays as it is.
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

std::wstring missing_runtime_text() {
  std::wstring text = L"Could not find the WebView2 Runtime.\n\n";
  text += L"Make sure it is installed or download it from <a href=\"";
  text += kRuntimeDownloadPage;
  text += L"\">";
  text += kRuntimeDownloadPage;
  text += L"</a>\n\n";
  text +=
      L"You may have it installed on another user account, but it is not available for this one.\n";
  return text;
}

TASKDIALOGCONFIG missing_runtime_dialog(HWND owner, const std::wstring& text) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = text.c_str();
  config.pfCallback = &on_dialog_event;
  return config;
}

void show_missing_runtime_dialog(HWND owner) {
  const std::wstring text = missing_runtime_text();
  const TASKDIALOGCONFIG config = missing_runtime_dialog(owner, text);
  // Found at run time: only common controls 6 (which the program's manifest
  // asks for) has it, and an import would keep the program from starting
  // where version 5 is loaded.
  using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  HMODULE controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto task_dialog = controls ? reinterpret_cast<TaskDialogFn>(reinterpret_cast<void*>(
                                          GetProcAddress(controls, "TaskDialogIndirect")))
                                    : nullptr;
  // Nothing follows from how it was closed, or from a dialog that could not
  // be shown: the program ends either way.
  if (task_dialog) {
    int button = 0;
    (void)task_dialog(&config, &button, nullptr, nullptr);
  }
  if (controls) FreeLibrary(controls);
}

}  // namespace quorila::shell::win32
