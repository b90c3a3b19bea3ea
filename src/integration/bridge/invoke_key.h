// The key that every page's bridge script sends with its command requests.
// Made once per process from the operating system's cryptographic random
// source; requests that carry another key are dropped. Never log or show it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorila::integration::bridge {

// Z85 (ZeroMQ RFC 32): each group of 4 bytes, read as a big-endian number,
// becomes 5 characters, most significant digit first. `bytes.size()` must be
// a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// Fills `out` from the operating system's cryptographic random source
// (getrandom on Linux; ProcessPrng, or BCryptGenRandom where that is
// missing, on Windows).
Result<void> fill_random(std::span<std::uint8_t> out);

// Where a key's bytes come from: fill_random, or a stand-in in tests.
using RandomSource = std::function<Result<void>(std::span<std::uint8_t> out)>;

class InvokeKey {
 public:
  static constexpr std::size_t kBytes = 16;
  static constexpr std::size_t kLength = 20;

  // 16 random bytes in Z85; fails when `random` cannot give them.
  static Result<InvokeKey> generate(const RandomSource& random = fill_random);
  // A key made from given bytes (tests).
  static InvokeKey from_bytes(const std::array<std::uint8_t, kBytes>& bytes);

  // The 20 characters, for embedding in the page script only.
  const std::string& text() const { return text_; }
  // Compares in constant time for any candidate of the key's length; a
  // candidate of another length is refused after the same work.
  bool matches(std::string_view candidate) const;

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quorila::integration::bridge
