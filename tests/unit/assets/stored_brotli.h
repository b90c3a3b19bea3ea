// Test helper: wraps bytes in a valid Brotli stream made of uncompressed
// meta-blocks, so tests can build stores without an encoder.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorila::assets::testing {

inline std::vector<std::uint8_t> stored_brotli(std::string_view data) {
  std::vector<std::uint8_t> out;
  unsigned bit = 0;  // bits used in out.back()
  auto put = [&](unsigned count, unsigned value) {
    for (unsigned i = 0; i < count; ++i) {
      if (bit == 0) out.push_back(0);
      out.back() = static_cast<std::uint8_t>(out.back() | (((value >> i) & 1u) << bit));
      bit = (bit + 1) % 8;
    }
  };
  put(1, 0);  // window of 2^16 bytes
  for (std::size_t at = 0; at < data.size(); at += 65536) {
    const std::string_view chunk = data.substr(at, 65536);
    put(1, 0);                                         // not the last meta-block
    put(2, 0);                                         // length in four nibbles
    put(16, static_cast<unsigned>(chunk.size() - 1));  // length - 1
    put(1, 1);                                         // uncompressed
    bit = 0;                                           // pad to a byte boundary
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  put(1, 1);  // last meta-block
  put(1, 1);  // ... and empty
  return out;
}

}  // namespace quorila::assets::testing
