// Windows icon loading, exposed for tests that load from another module.
#pragma once

#include <optional>

#include "config/window_icon.h"

namespace quorila::config {

inline constexpr int kDefaultIconResource = 32512;

// The size asked for when the system reports none.
inline int icon_dimension_or_default(int metric) { return metric > 0 ? metric : 32; }

// Loads icon `resource_id` of `module` (an HMODULE) at the given size and
// reads it as RGBA. Every handle is released on every path.
std::optional<RgbaImage> load_icon_resource(void* module, int resource_id, int width, int height);

}  // namespace quorila::config
