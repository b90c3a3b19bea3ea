// UTF-8 <-> UTF-16 conversion for the wide-character Windows API. Invalid
// input is replaced with U+FFFD, never rejected.
#pragma once

#include <string>
#include <string_view>

namespace quorila {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace quorila
