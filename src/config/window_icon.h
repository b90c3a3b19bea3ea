// The default window icon, read from the program's own icon images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorila::config {

// Whether an image of these sides with `bytes` bytes of pixels can be handed
// to a window system: not empty, each side within a signed 32-bit size, and
// exactly four bytes for every pixel.
constexpr bool rgba_fits(std::uint32_t width, std::uint32_t height, std::uint64_t bytes) {
  constexpr std::uint32_t kMaxSide = 0x7fffffff;
  // Both sides below 2^31: the product fits in 64 bits.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         bytes == std::uint64_t{width} * height * 4;
}

// Rows top to bottom, four bytes per pixel in red, green, blue, alpha order.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  // Whether the image can be handed to a window system (rgba_fits).
  bool well_formed() const { return rgba_fits(width, height, rgba.size()); }
};

// Loads the default window icon; any failure yields no icon.
std::optional<RgbaImage> load_default_window_icon();

// Pixel fix-ups shared by the platform loaders, on pixels read as
// blue-green-red-alpha. When every alpha byte is 0 the alpha channel is
// rebuilt from the mask (255 where the mask pixel's first byte is 0, else 0).
// The result is in red-green-blue-alpha order.
std::vector<std::uint8_t> bgra_to_rgba(std::vector<std::uint8_t> color,
                                       std::span<const std::uint8_t> mask);
bool all_alpha_zero(std::span<const std::uint8_t> bgra);

}  // namespace quorila::config
