// Loading the default window icon from real icon resources.
#include <windows.h>

#include <gtest/gtest.h>

#include "config/window_icon_win32.h"

namespace quorila::config {
namespace {

// Loads icons from the running program's own resources and checks the pixels that come back. The
// icons with these two numbers and the default one must therefore be linked into the test program.
// Each load yields either an image with four bytes per pixel or an empty result, so the tests
// assert success before they look inside.
constexpr int kZeroAlphaIcon = 101;
constexpr int kMonochromeIcon = 102;

// Rows are stored top to bottom without padding: in an image 16 wide, pixel (8, 1) starts at byte
// (1 * 16 + 8) * 4 = 96. Nothing is range-checked, so callers confirm the image's size first.
const std::uint8_t* pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

TEST(WindowIcon, LoadsTheProgramIconAtTheRequestedSizes) {
  for (int size : {16, 32, 48, 256}) {
    auto icon = load_icon_resource(GetModuleHandleW(nullptr), kDefaultIconResource, size, size);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(icon->height, static_cast<std::uint32_t>(size));
    ASSERT_EQ(icon->rgba.size(), static_cast<std::size_t>(size) * size * 4);
    // The rounded corner is transparent; the middle of the top edge is the
    // opaque background colour #181c25, in red-green-blue-alpha order.
    EXPECT_EQ(pixel(*icon, 0, 0)[3], 0) << size;
    const auto* top = pixel(*icon, static_cast<std::uint32_t>(size) / 2, 1);
    EXPECT_EQ((std::array<int, 4>{top[0], top[1], top[2], top[3]}),
              (std::array<int, 4>{0x18, 0x1c, 0x25, 255}))
        << size;
  }
}

TEST(WindowIcon, ZeroMetricsFallBackTo32) {
  // GetSystemMetrics reports failure as 0, so zero and negative sizes are replaced by 32 while
  // positive ones pass through.
  EXPECT_EQ(icon_dimension_or_default(0), 32);
  EXPECT_EQ(icon_dimension_or_default(-5), 32);
  EXPECT_EQ(icon_dimension_or_default(48), 48);
  auto icon = load_icon_resource(GetModuleHandleW(nullptr), kDefaultIconResource,
                                 icon_dimension_or_default(0), icon_dimension_or_default(0));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
}

TEST(WindowIcon, DefaultIconComesFromTheProgramItself) {
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  // The expected width goes through the same fallback, so the check holds even where the metric is
  // 0.
  EXPECT_EQ(icon->width,
            static_cast<std::uint32_t>(icon_dimension_or_default(GetSystemMetrics(SM_CXICON))));
}

TEST(WindowIcon, AlphaIsRebuiltFromTheMaskWhenAllZero) {
  auto icon = load_icon_resource(GetModuleHandleW(nullptr), kZeroAlphaIcon, 8, 8);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->width, 8u);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const auto* p = pixel(*icon, x, y);
      // The mask makes the left four columns opaque and the right four transparent. Only opaque
      // pixels have their colour checked; red grows with the column, from 0x10 at x = 0 to 0x13 at
      // x = 3, so mirrored or shifted columns would show.
      EXPECT_EQ(p[3], x < 4 ? 255 : 0) << x << "," << y;
      if (x < 4) {  // colour converted to red-green-blue order
        EXPECT_EQ(p[0], 0x10 + x);
        EXPECT_EQ(p[1], 0x20);
        EXPECT_EQ(p[2], 0x30);
      }
    }
  }
}

TEST(WindowIcon, FailuresGiveNoIcon) {
  EXPECT_FALSE(load_icon_resource(GetModuleHandleW(nullptr), 4242, 32, 32)) << "missing resource";
  EXPECT_FALSE(load_icon_resource(nullptr, kDefaultIconResource, 32, 32)) << "no module";
  // This icon is refused for its kind, not converted to colour.
  EXPECT_FALSE(load_icon_resource(GetModuleHandleW(nullptr), kMonochromeIcon, 8, 8))
      << "monochrome icon";
}

}  // namespace
}  // namespace quorila::config
