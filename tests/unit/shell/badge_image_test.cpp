// The picture of an unread count on a taskbar button.
#include "shell/desktop/badge_image.h"

#include <gtest/gtest.h>

#include <string>

namespace quorila::shell::desktop {
namespace {

std::uint8_t alpha(const config::RgbaImage& image, unsigned x, unsigned y) {
  return image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
}
bool white(const config::RgbaImage& image, unsigned x, unsigned y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return image.rgba[at] == 255 && image.rgba[at + 1] == 255 && image.rgba[at + 2] == 255 &&
         image.rgba[at + 3] == 255;
}
// The text's pixels as a picture: one string per row, '#' for white.
std::string text_of(const config::RgbaImage& image) {
  std::string rows;
  for (unsigned y = 0; y < image.height; ++y) {
    std::string row;
    for (unsigned x = 0; x < image.width; ++x) row += white(image, x, y) ? '#' : '.';
    if (row.find('#') != std::string::npos) rows += row + "\n";
  }
  return rows;
}

TEST(BadgeImage, ADiscWithTheCountAtEverySize) {
  for (const unsigned size : {8u, 16u, 20u, 24u, 32u, 48u}) {
    for (const unsigned value : {1u, 7u, 42u, 100u}) {
      const auto image = badge_image(UnreadCount{value}, size);
      ASSERT_TRUE(image.well_formed());
      EXPECT_EQ(image.width, size);
      EXPECT_EQ(image.height, size);
      // Corners outside the disc are clear, its middle opaque.
      EXPECT_EQ(alpha(image, 0, 0), 0) << size;
      EXPECT_EQ(alpha(image, size - 1, size - 1), 0) << size;
      EXPECT_EQ(alpha(image, size / 2, 1), 255) << size;
      // Every text pixel lies inside the disc.
      const double r = size / 2.0;
      for (unsigned y = 0; y < size; ++y) {
        for (unsigned x = 0; x < size; ++x) {
          if (!white(image, x, y)) continue;
          const double dx = x + 0.5 - r, dy = y + 0.5 - r;
          EXPECT_LE(dx * dx + dy * dy, r * r) << size << " " << value << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(BadgeImage, TheDigitsCanBeRead) {
  EXPECT_EQ(text_of(badge_image(UnreadCount{3}, 16)),
            ".....######.....\n"
            ".....######.....\n"
            ".........##.....\n"
            ".........##.....\n"
            ".....######.....\n"
            ".....######.....\n"
            ".........##.....\n"
            ".........##.....\n"
            ".....######.....\n"
            ".....######.....\n");
  EXPECT_EQ(text_of(badge_image(UnreadCount{100}, 16)),
            "..###.###.......\n"
            "..#.#.#.#..#....\n"
            "..###.###.###...\n"
            "....#...#..#....\n"
            "..###.###.......\n");
  EXPECT_EQ(text_of(badge_image(UnreadCount{42}, 8)), "") << "too small for two digits";
}

TEST(BadgeImage, SizesBelowTheSmallestAreDrawnAtIt) {
  EXPECT_EQ(badge_image(UnreadCount{5}, 0).width, 8u);
  EXPECT_EQ(badge_image(UnreadCount{5}, 100000).width, 256u);
}

}  // namespace
}  // namespace quorila::shell::desktop
