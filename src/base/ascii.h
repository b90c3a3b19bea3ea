// ASCII character classes and case folding, for protocol text (schemes,
// header names, file suffixes, Windows device names): only A-Z and a-z
// change case; every other code unit is left as it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorila {

template <typename Char>
constexpr bool is_ascii_alpha(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Char>
constexpr bool is_ascii_digit(Char c) {
  return c >= '0' && c <= '9';
}

template <typename Char>
constexpr Char ascii_lower(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

// The value of a hexadecimal digit, or -1.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Char>
constexpr bool equals_ignoring_ascii_case(std::basic_string_view<Char> a,
                                          std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return equals_ignoring_ascii_case<char>(a, b);
}

inline bool equals_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) {
  return equals_ignoring_ascii_case<wchar_t>(a, b);
}

}  // namespace quorila
