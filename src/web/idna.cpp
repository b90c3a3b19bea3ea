#include "web/idna.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/utf8.h"
#include "web/percent_encoding.h"
#include "web/punycode.h"

namespace quorila::web {

namespace {

// Bit 0: forbidden host code point; bit 1: forbidden domain code point.
constexpr std::array<unsigned char, 256> kForbidden = [] {
  std::array<unsigned char, 256> table{};
  table[0] = 3;
  for (char c : std::string_view("\t\n\r #/:<>?@[\\]^|")) table[static_cast<unsigned char>(c)] = 3;
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] |= 2;
  table['%'] |= 2;
  table[0x7F] |= 2;
  return table;
}();

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) { return (kForbidden[c] & 1) != 0; }

bool is_forbidden_domain_code_point(unsigned char c) { return (kForbidden[c] & 2) != 0; }

namespace {

// Decodes the code point at `i` of well-formed UTF-8 and moves past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const auto cont = [&s](std::size_t k) { return static_cast<char32_t>(s[k] & 0x3F); };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if (b0 < 0xE0) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(i + 1);
    i += 2;
    return c;
  }
  if (b0 < 0xF0) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(i + 1) << 6) | cont(i + 2);
    i += 3;
    return c;
  }
  const char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(i + 1) << 12) |
                     (cont(i + 2) << 6) | cont(i + 3);
  i += 4;
  return c;
}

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
//    (from extension G), and swapped back in the library's result.
bool newer_ideograph(char32_t c) {
  return (c >= 0x2EBF0 && c <= 0x2EE5D) || (c >= 0x323B0 && c <= 0x33479);
}
constexpr char32_t kStandInFirst = 0x3134A;  // counts down from the end of extension G
constexpr char32_t kStandInLast = 0x31300;
constexpr std::size_t kStandIns = kStandInFirst - kStandInLast + 1;

// Marks the stand-in candidates that occur in `text`.
void mark_stand_ins(std::u32string_view text, std::array<bool, kStandIns>& seen) {
  for (char32_t c : text) {
    if (c >= kStandInLast && c <= kStandInFirst) seen[kStandInFirst - c] = true;
  }
}

char32_t free_stand_in(const std::array<bool, kStandIns>& seen) {
  for (std::size_t i = 0; i < kStandIns; ++i) {
    if (!seen[i]) return static_cast<char32_t>(kStandInFirst - i);
  }
  return 0;
}

// The library's processing with the updates above; Unicode result.
Result<std::string> process_with_newer_tables(std::string_view domain, bool be_strict) {
  // Most domains need none of the updates: find out without decoding them
  // into a copy.
  std::size_t swaps = 0;
  bool changed = false;
  for (std::size_t i = 0; i < domain.size();) {
    if ((domain[i] & 0x80) == 0) {
      ++i;
      continue;
    }
    const char32_t c = next_code_point(domain, i);
    if (newer_ideograph(c)) {
      ++swaps;
    } else if (newly_ignored(c) || newer_mapping(c) != c) {
      changed = true;
    }
  }
  if (!changed && swaps == 0) return detail::uts46_process(domain, be_strict);

  const std::u32string input = decode_utf8(domain);
  std::u32string swapped;  // the ideographs replaced by the stand-in, in order
  swapped.reserve(swaps);
  for (char32_t c : input) {
    if (newer_ideograph(c)) swapped.push_back(c);
  }
  std::array<bool, kStandIns> seen{};
  mark_stand_ins(input, seen);
  // Two tries at most: a Punycode label of the input can decode to the
  // stand-in, which only the library's result shows; the second stand-in
  // avoids those too.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const char32_t stand_in = swapped.empty() ? 0 : free_stand_in(seen);
    if (!swapped.empty() && stand_in == 0) return make_error("domain holds every stand-in");
    std::string updated;
    updated.reserve(domain.size());
    for (char32_t c : input) {
      if (newly_ignored(c)) continue;
      append_utf8(updated, newer_ideograph(c) ? stand_in : newer_mapping(c));
    }
    auto processed = detail::uts46_process(updated, be_strict);
    if (!processed || swapped.empty()) return processed;

    const std::u32string result = decode_utf8(*processed);
    if (static_cast<std::size_t>(std::count(result.begin(), result.end(), stand_in)) !=
        swapped.size()) {
      mark_stand_ins(result, seen);
      continue;
    }
    std::string restored;
    restored.reserve(processed->size());
    std::size_t next = 0;
    for (char32_t c : result) append_utf8(restored, c == stand_in ? swapped[next++] : c);
    return restored;
  }
  return make_error("IDNA stand-in mismatch");
}

// Every label with a non-ASCII code point to "xn--" + Punycode. `unicode` is
// well-formed UTF-8 (the library's output).
Result<std::string> labels_to_ascii(std::string_view unicode) {
  std::string out;
  out.reserve(unicode.size() + unicode.size() / 2);
  std::u32string code_points;
  std::size_t start = 0;
  bool ascii = true;
  for (std::size_t i = 0; i <= unicode.size(); ++i) {
    if (i < unicode.size() && unicode[i] != '.') {
      if ((unicode[i] & 0x80) != 0) ascii = false;
      continue;
    }
    const std::string_view label = unicode.substr(start, i - start);
    if (ascii) {
      out += label;
    } else {
      code_points.clear();
      for (std::size_t k = 0; k < label.size();) code_points.push_back(next_code_point(label, k));
      out += "xn--";
      if (!append_punycode(code_points, out)) {
        return make_error("label cannot be encoded as Punycode");
      }
    }
    if (i < unicode.size()) out += '.';
    start = i + 1;
    ascii = true;
  }
  return out;
}

// DNS lengths, for strict processing: labels of 1 to 63 bytes, the whole of
// 1 to 253 without the root label's dot.
bool dns_lengths_ok(std::string_view ascii) {
  if (!ascii.empty() && ascii.back() == '.') ascii.remove_suffix(1);
  if (ascii.empty() || ascii.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = ascii.find('.', start);
    if (end == std::string_view::npos) end = ascii.size();
    if (end == start || end - start > 63) return false;
    if (end == ascii.size()) return true;
    start = end + 1;
  }
}

Result<std::string> finish(Result<std::string> processed, bool be_strict) {
  if (!processed) return processed.error();
  auto ascii = labels_to_ascii(*processed);
  if (!ascii) return ascii.error();
  if (be_strict && !dns_lengths_ok(*ascii)) return make_error("domain breaks the DNS lengths");
  return ascii;
}

}  // namespace

namespace detail {

Result<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  return finish(uts46_process(domain, be_strict), be_strict);
}

}  // namespace detail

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
    auto converted = finish(process_with_newer_tables(domain, be_strict), be_strict);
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
