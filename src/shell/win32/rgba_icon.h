#pragma once

#include <windows.h>

#include "config/window_icon.h"

namespace quorila::shell::win32 {

// An icon from a straight-alpha RGBA picture (the window's icon, the
// taskbar's drawn count); null when the picture is not well formed or the
// system refuses it. The caller destroys it.
HICON icon_from(const config::RgbaImage& image);

}  // namespace quorila::shell::win32
