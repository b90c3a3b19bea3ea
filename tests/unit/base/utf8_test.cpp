/*
 * Checks the repair and validation of UTF-8, then the conversion to wide text and back.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "base/wide.h"

namespace quorila {
namespace {

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // After F0 the next byte must be at least 90, so F0 80 80 gives three replacements, while F0 9F
  // 98 is a valid start cut short and gives one.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // astral
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                     // invalid lead byte
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"long ASCII run then \xC3(", "long ASCII run then \xEF\xBF\xBD("},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8(c.input), c.expected) << c.input;
    // An input counts as valid exactly when repair leaves it unchanged, so one row tests both
    // functions.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Utf8, WideConversionRoundTripsAndReplacesLoneSurrogates) {
  const std::string text = "Qu\xC3\xB6rila \xF0\x9F\x98\x80";
  const std::wstring wide = widen(text);
  ASSERT_EQ(wide.size(), 10u);  // the emoji is a surrogate pair
  // "Qu\xC3\xB6rila " fills units 0 to 7, which puts the high surrogate at 8.
  EXPECT_EQ(static_cast<char32_t>(wide[8]) & 0xFFFF, 0xD83Du);
  EXPECT_EQ(narrow(wide), text);
  // A low surrogate with nothing before it is replaced, and the x after it is kept.
  EXPECT_EQ(narrow(std::wstring{static_cast<wchar_t>(0xDC00), L'x'}), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace quorila
