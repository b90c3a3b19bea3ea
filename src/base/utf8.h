// UTF-8 decoding and encoding. Decoding never fails: each maximal invalid
// subsequence becomes U+FFFD, as web browsers decode text.
#pragma once

#include <string>
#include <string_view>

namespace quorila {

std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Re-encodes `bytes` with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace quorila
