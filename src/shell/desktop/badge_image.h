// The picture of an unread count for a taskbar button's overlay: a red disc
// with the count in white, drawn at any size (the system's small-icon size).
#pragma once

#include "config/window_icon.h"
#include "shell/desktop/unread_count.h"

namespace quorila::shell::desktop {

// A `size` × `size` image (straight alpha), sizes kept within 8 to 256. A
// count whose text does not fit (two digits below 10 pixels) is a plain
// disc.
config::RgbaImage badge_image(const UnreadCount& count, unsigned size);

}  // namespace quorila::shell::desktop
