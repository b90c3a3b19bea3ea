/*
 * Asks Windows for the text of an error code and converts it to UTF-8, with a fixed text when
 * there is none.
 */
#include <windows.h>

#include "base/os_error.h"
#include "base/wide.h"

namespace quorila {

std::string system_message(long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores the address of its own allocation through this
  // argument, hence the cast and the LocalFree after copying.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  // System messages end in a line break (the sentence's full stop stays).
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return message.empty() ? "Unknown error" : narrow(message);
}

std::string os_error_text(long code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quorila
