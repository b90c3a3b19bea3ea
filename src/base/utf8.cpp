/*
 * Converts between UTF-8 bytes and code points, with U+FFFD taking the place of malformed input.
 * next() reads one code point and advances the index, and decode_utf8 and sanitize_utf8 loop over
 * it to the end. is_valid_utf8 applies the same byte ranges without producing output, which lets
 * sanitize_utf8 return well-formed text as a plain copy.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace quorila {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; on an invalid sequence consumes its maximal
// valid prefix (at least one byte) and yields U+FFFD.
char32_t next(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int needed = 0;
  char32_t cp = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it for the second
  // byte only: after E0 anything below A0 would be overlong, after ED anything above 9F a
  // surrogate.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < needed; ++k) {
    if (i >= s.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(s[i]);
    // The offending byte is not consumed, so it is read again as a possible lead: E2 82 41 gives
    // one U+FFFD, then "A".
    if (b < lower || b > upper) return kReplacement;
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) out.push_back(next(bytes, i));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past the Unicode range have no UTF-8 form, so they are replaced before a
  // length is chosen.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Text is mostly ASCII, so runs of it are skipped eight bytes at a time.
bool is_valid_utf8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    for (std::uint64_t word; i + 8 <= n; i += 8) {
      // memcpy reads the word without needing alignment; a set top bit in one of its bytes means
      // non-ASCII.
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080u) break;
    }
    if (i == n) break;
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t trail = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (n - i - 1 < trail) return false;
    for (std::size_t k = 1; k <= trail; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < low || b > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    i += trail + 1;
  }
  return true;
}

std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a starting size: a lone FF byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, next(bytes, i));
  return out;
}

}  // namespace quorila
