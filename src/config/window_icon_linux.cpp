#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "config/embedded_icon.h"
#include "config/window_icon_linux.h"

namespace quorila::config {

std::optional<RgbaImage> load_default_window_icon() {
  return rgba_from_png(std::span<const std::uint8_t>(kIconPng, sizeof kIconPng));
}

std::optional<RgbaImage> rgba_from_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  std::optional<RgbaImage> result;
  // Closed whatever the write gave: a loader must be closed before it goes.
  const bool wrote = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  const bool written = gdk_pixbuf_loader_close(loader, nullptr) && wrote;
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_has_alpha(pixbuf) &&
      gdk_pixbuf_get_n_channels(pixbuf) == 4) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int row = 0; row < height; ++row) {
      std::memcpy(image.rgba.data() + static_cast<std::size_t>(row) * width * 4,
                  pixels + static_cast<std::size_t>(row) * stride,
                  static_cast<std::size_t>(width) * 4);
    }
    result = std::move(image);
  }
  g_object_unref(loader);
  return result;
}

}  // namespace quorila::config
