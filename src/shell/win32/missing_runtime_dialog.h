// The dialog shown when no web view runtime is installed: the only dialog
// of the program's own. A task dialog (common controls 6) titled "Error",
// with the error icon, one OK button and a link to the runtime's download
// page, which opens in the system's default browser. Escape closes it too.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

namespace quorila::shell::win32 {

// The runtime's official download page.
inline constexpr wchar_t kRuntimeDownloadPage[] =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section";

// What creating a web view fails with once the dialog has been closed.
inline constexpr char kMissingRuntimeError[] =
    "Could not find the webview runtime, make sure it is installed";

// The dialog's text: three paragraphs, the second ending in the link.
std::wstring missing_runtime_text();

// The dialog's whole set-up, `text` (which must outlive the dialog) as its
// content. Its callback opens a clicked link with the system's default handler.
TASKDIALOGCONFIG missing_runtime_dialog(HWND owner, const std::wstring& text);

// Shows the dialog and returns once it has been closed.
void show_missing_runtime_dialog(HWND owner);

}  // namespace quorila::shell::win32
