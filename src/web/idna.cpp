#include "web/idna.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/utf8.h"
#include "web/percent_encoding.h"
#include "web/punycode.h"

namespace quorila::web {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

namespace {

// The UTS #46 tables in the platform library can be older than the ones the
// URL conformance data follows (Debian 12 ships ICU 72, i.e. Unicode 15.0).
// The changes since then that matter for hosts are applied here, before the
// library sees the domain. On a library that already has them they change
// nothing: each maps a code point to what the newer tables map it to.
//
// 1. Capital letters once kept disallowed for compatibility with the 2003
//    rules, and six compatibility ideographs, are now mapped.
struct Mapping {
  char32_t from;
  char32_t to;
};
constexpr std::array<Mapping, 10> kNewMappings = {{
    {0x04C0, 0x04CF},  // CYRILLIC LETTER PALOCHKA
    {0x1E9E, 0x00DF},  // LATIN CAPITAL LETTER SHARP S
    {0x2132, 0x214E},  // TURNED CAPITAL F
    {0x2183, 0x2184},  // ROMAN NUMERAL REVERSED ONE HUNDRED
    {0xF951, 0x964B},  // compatibility ideographs, to their canonical forms
    {0x2F868, 0x36FC},
    {0x2F874, 0x5F53},
    {0x2F91F, 0x243AB},
    {0x2F95F, 0x7AEE},
    {0x2F9BF, 0x45D7},
}};

char32_t newer_mapping(char32_t c) {
  // Georgian capitals (Asomtavruli) to their small letters (Nuskhuri).
  if ((c >= 0x10A0 && c <= 0x10C5) || c == 0x10C7 || c == 0x10CD) return c + 0x1C60;
  for (const auto& m : kNewMappings) {
    if (m.from == c) return m.to;
  }
  return c;
}

// 2. Default-ignorable format characters that are now ignored (dropped)
//    rather than disallowed: Hangul fillers, Khmer inherent vowels, the
//    Mongolian vowel separator, deprecated format controls and musical
//    beam/slur controls.
bool newly_ignored(char32_t c) {
  return c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E ||
         (c >= 0x206A && c <= 0x206F) || c == 0x3164 || c == 0xFFA0 ||
         (c >= 0x1D173 && c <= 0x1D17A);
}

// 3. CJK ideographs encoded after Unicode 15.0 (extensions I and J). They are
//    valid, left-to-right, non-joining starters. An older library rejects
//    them as unassigned, so each is swapped for an ideograph with the same
//    properties that the library knows and no other code point maps to
//    (from extension G), and swapped back in the Punycode afterwards.
bool newer_ideograph(char32_t c) {
  return (c >= 0x2EBF0 && c <= 0x2EE5D) || (c >= 0x323B0 && c <= 0x3347F);
}
constexpr char32_t kStandInFirst = 0x3134A;  // counts down from the end of extension G
constexpr char32_t kStandInLast = 0x31300;

struct Updated {
  std::string domain;
  std::u32string swapped;  // the ideographs replaced by stand_in, in order
  char32_t stand_in = 0;
};

std::optional<Updated> update_for_newer_tables(std::string_view domain) {
  const std::u32string input = decode_utf8(domain);
  Updated updated;
  bool changed = false;
  for (char32_t c : input) {
    if (newer_ideograph(c)) {
      updated.swapped.push_back(c);
    } else if (newly_ignored(c) || newer_mapping(c) != c) {
      changed = true;
    }
  }
  if (!changed && updated.swapped.empty()) return std::nullopt;
  if (!updated.swapped.empty()) {
    for (char32_t candidate = kStandInFirst; candidate >= kStandInLast; --candidate) {
      if (input.find(candidate) == std::u32string::npos) {
        updated.stand_in = candidate;
        break;
      }
    }
    if (updated.stand_in == 0) return std::nullopt;  // leave it to the library to reject
  }
  updated.domain.reserve(domain.size());
  for (char32_t c : input) {
    if (newly_ignored(c)) continue;
    append_utf8(updated.domain, newer_ideograph(c) ? updated.stand_in : newer_mapping(c));
  }
  return updated;
}

// Puts the swapped ideographs back into the library's ASCII result.
Result<std::string> restore_ideographs(const std::string& ascii, const Updated& updated) {
  std::string out;
  std::size_t next = 0;
  std::size_t start = 0;
  while (start <= ascii.size()) {
    std::size_t end = ascii.find('.', start);
    if (end == std::string::npos) end = ascii.size();
    const std::string_view label(ascii.data() + start, end - start);
    bool rewritten = false;
    if (label.size() > 4 && label.substr(0, 4) == "xn--") {
      auto decoded = punycode_decode(label.substr(4));
      if (!decoded) return decoded.error();
      std::u32string& code_points = decoded.value();
      for (char32_t& c : code_points) {
        if (c == updated.stand_in) {
          if (next >= updated.swapped.size()) return make_error("IDNA stand-in mismatch");
          c = updated.swapped[next++];
          rewritten = true;
        }
      }
      if (rewritten) {
        auto encoded = punycode_encode(code_points);
        if (!encoded) return encoded.error();
        out += "xn--";
        out += encoded.value();
      }
    }
    if (!rewritten) out += label;
    if (end == ascii.size()) break;
    out += '.';
    start = end + 1;
  }
  if (next != updated.swapped.size()) return make_error("IDNA stand-in mismatch");
  return out;
}

Result<std::string> library_to_ascii(std::string_view domain, bool be_strict) {
  const auto updated = update_for_newer_tables(domain);
  if (!updated) return detail::uts46_to_ascii(domain, be_strict);
  auto converted = detail::uts46_to_ascii(updated->domain, be_strict);
  if (!converted || updated->swapped.empty()) return converted;
  return restore_ideographs(converted.value(), *updated);
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii && !be_strict) {
    // An ASCII domain is only lower-cased: its labels are not validated, not
    // even ones that look like Punycode ("xn--a" stays as it is), which is
    // what the conformance data expects and what keeps plain hosts off the
    // slower library path.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
  } else {
    // Ill-formed UTF-8 becomes U+FFFD, which no domain may contain.
    if (!is_valid_utf8(domain)) return make_error("domain is not valid UTF-8");
    auto converted = library_to_ascii(domain, be_strict);
    if (!converted) return converted.error();
    result = std::move(converted.value());
  }
  if (result.empty()) return make_error("domain is empty after IDNA processing");
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return make_error("domain contains a forbidden code point");
    }
  }
  return result;
}

}  // namespace quorila::web
