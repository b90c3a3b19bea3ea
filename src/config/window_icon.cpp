#include "config/window_icon.h"

#include <utility>

namespace quorila::config {

bool all_alpha_zero(std::span<const std::uint8_t> bgra) {
  for (std::size_t i = 3; i < bgra.size(); i += 4) {
    if (bgra[i] != 0) return false;
  }
  return true;
}

std::vector<std::uint8_t> bgra_to_rgba(std::vector<std::uint8_t> color,
                                       std::span<const std::uint8_t> mask) {
  if (all_alpha_zero(color) && mask.size() >= color.size()) {
    for (std::size_t i = 0; i + 3 < color.size(); i += 4) {
      color[i + 3] = mask[i] == 0 ? 255 : 0;
    }
  }
  for (std::size_t i = 0; i + 3 < color.size(); i += 4) std::swap(color[i], color[i + 2]);
  return color;
}

}  // namespace quorila::config
