// The Linux icon loader on PNG images of other formats, made here with the
// same library.
#ifndef _WIN32
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/window_icon_linux.h"

namespace quorila::config {
namespace {

// A `width` x `height` PNG whose pixel at (x, y) is (x, y, x + y[, 200]).
std::vector<std::uint8_t> png(int width, int height, bool alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  const int channels = alpha ? 4 : 3;
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * channels;
      p[0] = static_cast<guchar>(x);
      p[1] = static_cast<guchar>(y);
      p[2] = static_cast<guchar>(x + y);
      if (alpha) p[3] = 200;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

TEST(WindowIconPixels, PngLoaderTakesEightBitRgbaOnly) {
  // 3 x 2 with alpha: every pixel, rows packed.
  const auto image = rgba_from_png(png(3, 2, true));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  std::vector<std::uint8_t> expected;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      expected.insert(expected.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                       static_cast<std::uint8_t>(x + y), 200});
    }
  }
  EXPECT_EQ(image->rgba, expected);
  EXPECT_TRUE(image->well_formed());

  // Without alpha (three channels, rows padded to four bytes): no icon.
  EXPECT_FALSE(rgba_from_png(png(3, 2, false)));
  // Not an image, or cut short.
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(rgba_from_png(text));
  std::vector<std::uint8_t> cut = png(3, 2, true);
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(rgba_from_png(cut));
  // A damaged pixel chunk: the loader refuses the data but closes without
  // an error, with an image of the right size already made.
  std::vector<std::uint8_t> damaged = png(3, 2, true);
  const std::string_view chunk = "IDAT";
  const auto idat = std::search(damaged.begin(), damaged.end(), chunk.begin(), chunk.end());
  ASSERT_NE(idat, damaged.end());
  idat[4 + 2] ^= 0xFF;  // a byte of its data: its checksum no longer matches
  EXPECT_FALSE(rgba_from_png(damaged));
}

}  // namespace
}  // namespace quorila::config
#endif  // _WIN32
