#include "integration/bridge/invoke_key.h"

#include <cassert>

namespace quorila::integration::bridge {

namespace {
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  assert(bytes.size() % 4 == 0);
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    for (int digit = 4; digit >= 0; --digit) {
      group[digit] = kZ85[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<InvokeKey> InvokeKey::generate(const RandomSource& random) {
  std::array<std::uint8_t, kBytes> bytes{};
  if (Result<void> filled = random(bytes); !filled) return filled.error();
  return from_bytes(bytes);
}

InvokeKey InvokeKey::from_bytes(const std::array<std::uint8_t, kBytes>& bytes) {
  return InvokeKey(z85_encode(bytes));
}

bool InvokeKey::matches(std::string_view candidate) const {
  // Every character of the key is looked at whatever the candidate holds, so
  // the time taken tells nothing about how much of it was right.
  unsigned difference = candidate.size() == text_.size() ? 0U : 1U;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const unsigned char theirs =
        candidate.empty() ? 0 : static_cast<unsigned char>(candidate[i % candidate.size()]);
    difference |= static_cast<unsigned char>(text_[i]) ^ theirs;
  }
  return difference == 0;
}

}  // namespace quorila::integration::bridge
