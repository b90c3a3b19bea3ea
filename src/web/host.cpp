// Host parsing: IPv6 literals, opaque hosts, domains and IPv4 addresses.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "base/utf8.h"
#include "web/idna.h"
#include "web/percent_encoding.h"
#include "web/url.h"

namespace quorila::web {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads pieces left to right into `address`, noting in `compress` where "::" stood; the pieces
// after it are moved to the end once their number is known. Takes the text without brackets and
// returns nullopt on any syntax error.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives -1 past the end, so the lookahead below needs no bounds check of its own.
  const auto at = [&input](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Keeps every write to address[piece] within the eight pieces.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      // "::" stands for at least one zero piece, so it uses up an index itself.
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit_value(at(p)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Embedded IPv4 in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number; step back and read them again.
      p -= length;
      // The four numbers fill two pieces, so they can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int v4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (v4_piece == -1) {
            v4_piece = number;
          } else if (v4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            v4_piece = v4_piece * 10 + number;
          }
          // Checked after each digit, so a long run of digits cannot overflow the int.
          if (v4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address. In "1::" the second colon is still unread here, so
      // the next round takes it as the compression.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2", piece is 3 and
    // compress is 2, so one swap exchanges address[2] with address[7] and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece uncompressed; the strict comparison below keeps the
  // first of equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // A piece before the run has already written its own colon, so one more makes "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      // Drops leading zeros but keeps the last digit: 0x0db8 gives "db8" and 0 gives "0".
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Values are saturated well above 2^32 so that any overflow still fails the
// range checks.
constexpr std::uint64_t kIpv4Saturation = std::uint64_t{1} << 40;

// The prefix picks the radix: "0x10" is 16, "010" is 8, and "08" fails. A bare "0x" has no digits
// left and counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_digit_value(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Capping at each digit keeps the next multiplication far below the 64-bit limit, however long
    // the input is.
    value = std::min(value * radix + static_cast<unsigned>(digit), kIpv4Saturation);
  }
  return value;
}

// Whether the last label (ignoring one trailing dot) is a number, which makes
// the host an IPv4 address (or a failure).
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // Digits alone are enough, even where the number does not parse: "08" is bad octal, yet must
  // fail as an IPv4 address instead of passing as a domain.
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, each in its own radix, and returns the address with the first part in
// the highest byte. An empty part, as in "1..2", fails.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;  // more than four parts
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills all the bytes the others leave: below 2^8 with four parts, below 2^32 with
  // one.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  // For "127.1" this adds 127 << 24 to 1, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// No decoding or IDNA mapping takes place here. '%' is not a forbidden host code point, so
// existing escapes pass the check.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return make_error("host contains a forbidden code point");
    }
  }
  return percent_encode(input, EncodeSet::kC0Control);
}

}  // namespace

// A leading '[' selects IPv6 even for opaque hosts. Addresses are parsed and written out again, so
// different spellings of one address give the same string.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_error("unclosed IPv6 address");
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return make_error("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return make_error("empty host");

  // Ill-formed UTF-8 after decoding would be U+FFFD, which no domain may
  // hold: domain_to_ascii rejects it as it is.
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return ascii.error();
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return make_error("invalid IPv4 address");
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace quorila::web
