// Percent-encode sets, UTF-8 repair and Punycode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/percent_encoding.h"
#include "web/punycode.h"

namespace quorila::web {
namespace {

// For each set, exactly which printable ASCII characters it encodes. C0
// controls and bytes from 0x7F up are in every set.
TEST(EncodingTest, EncodeSetsHoldExactlyTheirCharacters) {
  const std::vector<std::pair<EncodeSet, std::string>> sets = {
      {EncodeSet::kC0Control, ""},
      {EncodeSet::kFragment, " \"<>`"},
      {EncodeSet::kQuery, " \"#<>"},
      {EncodeSet::kSpecialQuery, " \"#'<>"},
      {EncodeSet::kPath, " \"#<>?^`{}"},
      {EncodeSet::kUserinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::kComponent, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
  };
  for (const auto& [set, printable] : sets) {
    for (int b = 0; b < 256; ++b) {
      const bool expected =
          b < 0x20 || b >= 0x7F || printable.find(static_cast<char>(b)) != std::string::npos;
      EXPECT_EQ(in_encode_set(static_cast<unsigned char>(b), set), expected)
          << "set " << static_cast<int>(set) << " byte " << b;
    }
  }
  EXPECT_EQ(percent_encode("a b\xC3\xA9/", EncodeSet::kUserinfo), "a%20b%C3%A9%2F");
}

TEST(EncodingTest, PercentDecodeKeepsMalformedEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%41%62", "Ab"},
      {"%", "%"},
      {"%4", "%4"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
      {"a%2", "a%2"},
      {"%00", std::string(1, '\0')},
      {"%fF", "\xFF"},
  };
  for (const auto& [input, decoded] : cases) EXPECT_EQ(percent_decode(input), decoded) << input;
}

// RFC 3492 samples; expected values checked against an independent encoder.
TEST(EncodingTest, PunycodeRoundTrips) {
  const std::vector<std::pair<std::u32string, std::string>> cases = {
      {U"b\u00FCcher", "bcher-kva"},
      {U"\u00FC", "tda"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"\U0010FFFF", "dn32g"},
      {U"abc", "abc-"},
  };
  for (const auto& [unicode, encoded] : cases) {
    const auto out = punycode_encode(unicode);
    ASSERT_TRUE(out.ok()) << encoded;
    EXPECT_EQ(*out, encoded);
    const auto back = punycode_decode(encoded);
    ASSERT_TRUE(back.ok()) << encoded;
    EXPECT_EQ(*back, unicode) << encoded;
  }
}

// Labels past the short encoder's length take the O(n log n) one; both must
// give what an independent encoder gives.
TEST(EncodingTest, LongPunycodeLabels) {
  std::u32string repeated;
  std::string ascii;
  for (int i = 0; i < 60; ++i) {
    repeated += U"ab\u00FC\u00E9\u4E2D";
    ascii += "ab";
  }
  const std::string expected = ascii + "-cnk" + std::string(59, 'c') + "573ada" +
                               std::string(58, 'd') + "082378bea" + std::string(58, 'e');
  const auto out = punycode_encode(repeated);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, expected);

  // Many distinct code points in every order: what is encoded decodes back.
  for (std::size_t length : {257u, 1000u, 20000u}) {
    std::u32string label;
    for (std::size_t i = 0; i < length; ++i) {
      label += i % 5 == 0 ? U'a' + static_cast<char32_t>(i % 26)
                          : static_cast<char32_t>(0x4E00 + (i * 7919) % 20000);
    }
    const auto encoded = punycode_encode(label);
    ASSERT_TRUE(encoded.ok()) << length;
    const auto decoded = punycode_decode(*encoded);
    ASSERT_TRUE(decoded.ok()) << length;
    EXPECT_EQ(*decoded, label) << length;
  }
  // A high code point after thousands of others overflows Punycode's
  // integers.
  EXPECT_TRUE(punycode_encode(std::u32string(1000, U'\u00FC') + U"\U0010FFFF").ok());
  EXPECT_FALSE(punycode_encode(std::u32string(3000, U'\u00FC') + U"\U0010FFFF").ok());
}

// The edges of the code space: U+0080 is the first code point that is not
// basic (in short and long labels), U+10FFFF the last one; surrogates do not
// decode. Expected Punycode from an independent encoder.
TEST(EncodingTest, PunycodeAtTheEdgesOfTheCodeSpace) {
  const std::vector<std::pair<std::u32string, std::string>> cases = {
      {U"\u0080", "a"},
      {U"a\u0080", "a-ba"},
      {U"\u0080\U0010FFFF", "a08093t"},
      {U"\uD7FF", "hb9b"},
      {U"\uE000", "0y0c"},
      {U"\u0102", "zda"},
      // The largest basic code point is copied as it is.
      {U"a\x7F\u00FC", "a\x7F-yka"},
  };
  for (const auto& [unicode, encoded] : cases) {
    const auto out = punycode_encode(unicode);
    ASSERT_TRUE(out.ok()) << encoded;
    EXPECT_EQ(*out, encoded);
    const auto back = punycode_decode(encoded);
    ASSERT_TRUE(back.ok()) << encoded;
    EXPECT_EQ(*back, unicode) << encoded;
  }
  // Long labels take the other encoder.
  std::u32string with_0080;
  std::string basic;
  for (int i = 0; i < 70; ++i) {
    with_0080 += U"ab\u0080\u00FC";
    basic += "ab";
  }
  const auto long_0080 = punycode_encode(with_0080);
  ASSERT_TRUE(long_0080.ok());
  EXPECT_EQ(*long_0080, basic + "-ca" + std::string(69, 'c') + "170xda" + std::string(68, 'd'));
  std::u32string with_last = U"";
  for (int i = 0; i < 150; ++i) with_last += U"a\u00FC";
  with_last += U"\U0010FFFF";
  const auto long_last = punycode_encode(with_last);
  ASSERT_TRUE(long_last.ok());
  EXPECT_EQ(*long_last, std::string(150, 'a') + "-9jp" + std::string(149, 'b') + "37628364a");
  EXPECT_FALSE(punycode_encode(std::u32string(1, char32_t{0x110000})).ok());

  // Digits in upper case are the same digits, "Z" too.
  for (const auto& [encoded, unicode] : std::vector<std::pair<std::string, std::u32string>>{
           {"ZDA", U"\u0102"}, {"A08093T", U"\u0080\U0010FFFF"}}) {
    const auto decoded = punycode_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(*decoded, unicode) << encoded;
  }
  // U+D800 and U+DFFF, the first and last surrogates, are not code points.
  for (const std::string encoded : {"ib9b", "zy0c"}) {
    EXPECT_FALSE(punycode_decode(encoded).ok()) << encoded;
  }
  // The basic part is ASCII: byte 0x80 is not.
  EXPECT_FALSE(punycode_decode("\x80-").ok());
  EXPECT_TRUE(punycode_decode("\x7F-").ok());
}

TEST(EncodingTest, MalformedPunycodeFails) {
  for (const std::string input : {"!", "a-!", "ab-c", "99999999999", "\xC3\xBC-abc", "a-999999"}) {
    EXPECT_FALSE(punycode_decode(input).ok()) << input;
  }
}

}  // namespace
}  // namespace quorila::web
