/*
 * Builds a 256-entry table at compile time in which a byte's entry holds one bit per encode set,
 * so testing membership is a single lookup and mask. The encoding functions and in_encode_set
 * share that constant table, and percent_encode is the string overload of append_percent_encoded
 * with a fresh output. Decoding does not use the table: it copies the text between percent signs
 * and turns each well-formed escape into its byte. Malformed escapes are kept as text, so decoding
 * has no error result.
 */
#include "web/percent_encoding.h"

#include <array>

#include "base/ascii.h"

namespace quorila::web {
namespace {

constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(set); }

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  const auto add = [&table](std::string_view chars, std::uint8_t bits) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= bits;
  };
  // Each set includes the ones it builds on.
  const std::uint8_t c0 = bit(EncodeSet::kC0Control) | bit(EncodeSet::kFragment) |
                          bit(EncodeSet::kQuery) | bit(EncodeSet::kSpecialQuery) |
                          bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo) |
                          bit(EncodeSet::kComponent);
  for (int b = 0; b < 0x20; ++b) table[b] |= c0;
  for (int b = 0x7F; b < 0x100; ++b) table[b] |= c0;

  const std::uint8_t query = bit(EncodeSet::kQuery) | bit(EncodeSet::kSpecialQuery) |
                             bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo) |
                             bit(EncodeSet::kComponent);
  // kFragment is left out here because "#" is not in that set; the other four bytes get their
  // fragment bit further down.
  add(" \"#<>", query);
  // Only the special-query set escapes the apostrophe; kComponent leaves it as it is.
  add("'", bit(EncodeSet::kSpecialQuery));
  const std::uint8_t path =
      bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent);
  add("?^`{}", path);
  const std::uint8_t userinfo = bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent);
  add("/:;=@[\\]|", userinfo);
  // "%" is in no set but kComponent, so the others leave existing escapes alone: "%41" stays "%41"
  // under kPath but becomes "%2541" under kComponent.
  add("$%&+,", bit(EncodeSet::kComponent));
  add(" \"<>`", bit(EncodeSet::kFragment));
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (kTable[byte] & bit(set)) != 0; }

void append_percent_encoded(unsigned char byte, EncodeSet set, std::string& out) {
  if (kTable[byte] & bit(set)) {
    // High nibble first: 0xE9 gives "%E9".
    const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(escaped, 3);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

void append_percent_encoded(std::string_view bytes, EncodeSet set, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A run of bytes outside the set at once, then one escape.
    std::size_t end = i;
    while (end < bytes.size() && (kTable[static_cast<unsigned char>(bytes[end])] & bit(set)) == 0) {
      ++end;
    }
    out.append(bytes.substr(i, end - i));
    if (end == bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[end]);
    const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(escaped, 3);
    i = end + 1;
  }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  // A lower bound only, as each escaped byte takes three.
  out.reserve(input.size());
  append_percent_encoded(input, set, out);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (true) {
    // The text up to the next "%" as it is.
    const std::size_t percent = input.find('%', i);
    out.append(input.substr(i, percent == std::string_view::npos ? percent : percent - i));
    if (percent == std::string_view::npos) break;
    i = percent;
    // Both digits must lie inside the input, so a trailing "%4" is kept as text.
    if (i + 2 < input.size()) {
      const int hi = hex_digit_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_digit_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The decoded byte is not scanned again: "%2541" gives "%41", not "A".
        i += 3;
        continue;
      }
    }
    // Only the "%" is consumed, so an escape right after it is still found: "%%41" gives "%A".
    out.push_back('%');
    ++i;
  }
  return out;
}

}  // namespace quorila::web
