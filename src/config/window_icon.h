// The default window icon, read from the program's own icon images.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorila::config {

// Rows top to bottom, four bytes per pixel in red, green, blue, alpha order.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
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
