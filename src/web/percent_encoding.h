// Byte-level helpers shared by the URL parser: percent-encode sets,
// percent-encoding and -decoding, and UTF-8 repair.
//
// The parser works on UTF-8 bytes. Every encode set contains all bytes above
// 0x7E, so encoding a valid UTF-8 string byte by byte gives the same result as
// encoding it code point by code point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorila::web {

// Each set is a bit; a byte's entry in the table holds the bits of every set
// that contains it.
enum class EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
};

// True when `byte` belongs to `set`.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`.
void append_percent_encoded(unsigned char byte, EncodeSet set, std::string& out);

// Appends `bytes` to `out`, each byte in `set` as "%XX".
void append_percent_encoded(std::string_view bytes, EncodeSet set, std::string& out);

// Percent-encodes every byte of `input` that is in `set`.
std::string percent_encode(std::string_view input, EncodeSet set);

// Replaces each "%XX" (two hex digits) with its byte; other bytes are kept.
std::string percent_decode(std::string_view input);

}  // namespace quorila::web
