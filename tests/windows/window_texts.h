// Reading other windows in the Windows tests and probes: a window's text
// (also across processes: the system copies WM_GETTEXT between them), its
// class name, and its child windows.
#pragma once

#include <windows.h>

#include <iterator>
#include <string>
#include <vector>

namespace quorila::testing {

// Empty when the window does not answer within 5 s.
inline std::wstring text_of(HWND window) {
  wchar_t buffer[4096] = L"";
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                           SMTO_ABORTIFHUNG, 5000, &length)) {
    return {};
  }
  return std::wstring(buffer, length < std::size(buffer) ? length : std::size(buffer) - 1);
}

inline std::wstring class_of(HWND window) {
  wchar_t name[256] = L"";
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

inline std::vector<HWND> children_of(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM context) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

}  // namespace quorila::testing
