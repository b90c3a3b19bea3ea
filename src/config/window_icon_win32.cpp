#include <windows.h>

#include <vector>

#include "config/window_icon_win32.h"

namespace quorila::config {
namespace {

// Reads `bitmap` as 32-bit top-down blue-green-red-alpha pixels.
bool read_pixels(HDC dc, HBITMAP bitmap, LONG width, LONG height, std::vector<std::uint8_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  const int rows =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS);
  return rows >= height;
}

}  // namespace

std::optional<RgbaImage> load_icon_resource(void* module, int resource_id, int width, int height) {
  if (!module) return std::nullopt;
  HICON icon = static_cast<HICON>(LoadImageW(
      static_cast<HMODULE>(module), MAKEINTRESOURCEW(resource_id), IMAGE_ICON, width, height, 0));
  if (!icon) return std::nullopt;

  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) {
    DestroyIcon(icon);
    return std::nullopt;
  }
  std::optional<RgbaImage> result;
  BITMAP bm{};
  // An icon without a colour bitmap is monochrome, which is not supported.
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm) && bm.bmWidth > 0 &&
      bm.bmHeight > 0) {
    HDC dc = CreateCompatibleDC(nullptr);
    std::vector<std::uint8_t> color;
    std::vector<std::uint8_t> mask;
    bool ok = dc && read_pixels(dc, info.hbmColor, bm.bmWidth, bm.bmHeight, color);
    if (ok && all_alpha_zero(color)) {
      ok = info.hbmMask && read_pixels(dc, info.hbmMask, bm.bmWidth, bm.bmHeight, mask);
    }
    if (dc) DeleteDC(dc);
    if (ok) {
      result =
          RgbaImage{static_cast<std::uint32_t>(bm.bmWidth), static_cast<std::uint32_t>(bm.bmHeight),
                    bgra_to_rgba(std::move(color), mask)};
    }
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  return result;
}

std::optional<RgbaImage> load_default_window_icon() {
  const int width = icon_dimension_or_default(GetSystemMetrics(SM_CXICON));
  const int height = icon_dimension_or_default(GetSystemMetrics(SM_CYICON));
  return load_icon_resource(GetModuleHandleW(nullptr), kDefaultIconResource, width, height);
}

}  // namespace quorila::config
