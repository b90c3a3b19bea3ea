#include "shell/win32/rgba_icon.h"

#include <cstdint>
#include <vector>

namespace quorila::shell::win32 {

HICON icon_from(const config::RgbaImage& image) {
  const auto width = static_cast<LONG>(image.width);
  const auto height = static_cast<LONG>(image.height);
  if (!image.well_formed()) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  if (screen) ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  // The alpha channel decides; the mask (rows of whole 16-bit words) is clear.
  const std::vector<std::uint8_t> clear(
      static_cast<std::size_t>((width + 15) / 16) * 2 * static_cast<std::size_t>(height), 0);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, clear.data());
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace quorila::shell::win32
