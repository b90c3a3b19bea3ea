#include "web/percent_encoding.h"

#include <array>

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
  add(" \"#<>", query);
  add("'", bit(EncodeSet::kSpecialQuery));
  const std::uint8_t path =
      bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent);
  add("?^`{}", path);
  const std::uint8_t userinfo = bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent);
  add("/:;=@[\\]|", userinfo);
  add("$%&+,", bit(EncodeSet::kComponent));
  add(" \"<>`", bit(EncodeSet::kFragment));
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();
constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (kTable[byte] & bit(set)) != 0; }

void append_percent_encoded(unsigned char byte, EncodeSet set, std::string& out) {
  if (kTable[byte] & bit(set)) {
    const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(escaped, 3);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) append_percent_encoded(static_cast<unsigned char>(c), set, out);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

namespace {

// Length of the well-formed sequence starting at `i`, or of the maximal
// ill-formed subpart there (returned negated).
long utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    return -1;
  }
  std::size_t seen = 0;
  for (std::size_t j = i + 1; seen < need; ++j, ++seen) {
    if (j >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[j]);
    if (c < lower || c > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (seen == need) return static_cast<long>(need + 1);
  return -static_cast<long>(seen + 1);
}

}  // namespace

bool is_valid_utf8(std::string_view input) {
  for (std::size_t i = 0; i < input.size();) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    const long n = utf8_sequence(input, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string repair_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  for (std::size_t i = 0; i < input.size();) {
    const long n = utf8_sequence(input, i);
    if (n > 0) {
      out.append(input.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace quorila::web

namespace quorila::web {

std::u32string decode_utf8(std::string_view input) {
  std::u32string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    const auto b = static_cast<unsigned char>(input[i]);
    std::size_t extra = 0;
    char32_t c = b;
    if (b >= 0xF0) {
      extra = 3;
      c = b & 0x07;
    } else if (b >= 0xE0) {
      extra = 2;
      c = b & 0x0F;
    } else if (b >= 0xC0) {
      extra = 1;
      c = b & 0x1F;
    }
    ++i;
    for (std::size_t k = 0; k < extra && i < input.size(); ++k, ++i) {
      c = (c << 6) | (static_cast<unsigned char>(input[i]) & 0x3F);
    }
    out.push_back(c);
  }
  return out;
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace quorila::web
