/*
 * Converts by way of code points, using the UTF-8 helpers for decoding and encoding.
 */
#include "base/wide.h"

#include "base/utf8.h"

namespace quorila {

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (char32_t cp : decode_utf8(utf8)) {
    // Past U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<char32_t>(utf16[i]) & 0xFFFF;
    // The next unit is consumed only if it is a low surrogate; otherwise it is converted on its
    // own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
      const auto low = static_cast<char32_t>(utf16[i + 1]) & 0xFFFF;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, unit);  // lone surrogates become U+FFFD
  }
  return out;
}

}  // namespace quorila
