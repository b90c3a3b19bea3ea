/*
 * Draws an unread count as a small RGBA picture in memory, with no font or graphics library. The
 * disc is painted first onto a fully transparent buffer, then the count's label is stamped over it
 * from a built-in pixel font. Both steps write through one pixel helper, so the later one wins
 * where they overlap.
 */
#include "shell/desktop/badge_image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace quorila::shell::desktop {
namespace {

// Glyphs of 3 × 5 pixels, a row per entry, the leftmost pixel the highest
// of three bits.
constexpr std::array<std::array<std::uint8_t, 5>, 11> kGlyphs = {{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
    {0, 2, 7, 2, 0},  // +
}};
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;

struct Colour {
  std::uint8_t r, g, b;
};
constexpr Colour kDisc{0xC4, 0x2B, 0x1C};
constexpr Colour kText{0xFF, 0xFF, 0xFF};

// Overwrites the pixel, colour and alpha, without blending. It checks no bounds, so callers must
// keep x and y inside the image.
void put(config::RgbaImage& image, int x, int y, Colour c, std::uint8_t alpha) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  image.rgba[at] = c.r;
  image.rgba[at + 1] = c.g;
  image.rgba[at + 2] = c.b;
  image.rgba[at + 3] = alpha;
}

}  // namespace

config::RgbaImage badge_image(const UnreadCount& count, unsigned requested) {
  const int size = static_cast<int>(std::clamp(requested, 8u, 256u));
  config::RgbaImage image;
  image.width = image.height = static_cast<std::uint32_t>(size);
  image.rgba.assign(static_cast<std::size_t>(size) * size * 4, 0);

  // The disc, its edge softened by covering each pixel with 4 × 4 samples.
  const double radius = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double dx = x + (sx + 0.5) / 4 - radius;
          const double dy = y + (sy + 0.5) / 4 - radius;
          if (dx * dx + dy * dy <= radius * radius) ++inside;
        }
      }
      // Coverage becomes alpha: 8 of 16 samples give 127, all 16 give 255. Pixels with none keep
      // their zeros.
      if (inside) put(image, x, y, kDisc, static_cast<std::uint8_t>(inside * 255 / 16));
    }
  }

  // The text, as large as whole pixels let it be inside the disc's middle.
  const std::string text = count.label();
  // Each glyph takes a blank column after it except the last: "99+" needs 3 * 4 - 1 = 11.
  const int columns = static_cast<int>(text.size()) * (kGlyphWidth + 1) - 1;
  const int room = size * 3 / 4;
  // Too small for the text: the disc alone says that there is something.
  if (columns > room || kGlyphHeight > room) return image;
  // The check above keeps both quotients at 1 or more. At size 16 room is 12, so "3" gets min(4,
  // 2) = 2 and "99+" gets min(1, 2) = 1.
  const int scale = std::min(room / columns, room / kGlyphHeight);
  const int left = (size - columns * scale) / 2;
  const int top = (size - kGlyphHeight * scale) / 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Relies on the label holding only digits and '+'; another character would index outside the
    // table.
    const auto& glyph = kGlyphs[c == '+' ? 10 : static_cast<std::size_t>(c - '0')];
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int column = 0; column < kGlyphWidth; ++column) {
        if (!(glyph[row] & (4 >> column))) continue;
        for (int py = 0; py < scale; ++py) {
          for (int px = 0; px < scale; ++px) {
            const int x = left + (static_cast<int>(i) * (kGlyphWidth + 1) + column) * scale + px;
            const int y = top + row * scale + py;
            if (x >= 0 && y >= 0 && x < size && y < size) put(image, x, y, kText, 255);
          }
        }
      }
    }
  }
  return image;
}

}  // namespace quorila::shell::desktop
