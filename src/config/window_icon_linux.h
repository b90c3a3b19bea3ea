// The Linux icon loader, exposed for tests that give it other images.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "config/window_icon.h"

namespace quorila::config {

// Reads a PNG image as RGBA: only 8-bit RGB with an alpha channel is taken;
// anything else, or data that is not a PNG image, gives no image.
std::optional<RgbaImage> rgba_from_png(std::span<const std::uint8_t> png);

}  // namespace quorila::config
