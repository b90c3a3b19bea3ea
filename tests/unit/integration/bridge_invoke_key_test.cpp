#include <gtest/gtest.h>

#include <array>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "integration/bridge/invoke_key.h"

namespace quorila::integration::bridge {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(InvokeKey, Z85EncodesBigEndianGroups) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},  // ZeroMQ RFC 32
      {{}, ""},
      {{0, 0, 0, 0}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},  // 2^32 - 1 in base 85
      {{0, 0, 0, 84}, "0000#"},
      {{0, 0, 0, 85}, "00010"},
  };
  for (const Case& c : cases) EXPECT_EQ(z85_encode(c.bytes), c.text);
}

TEST(InvokeKey, IsTwentyCharactersOfFreshRandomBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    Result<InvokeKey> key = InvokeKey::generate();
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->text().size(), InvokeKey::kLength);
    EXPECT_EQ(key->text().find_first_not_of(kAlphabet), std::string::npos);
    seen.insert(key->text());
  }
  EXPECT_EQ(seen.size(), 8U);
}

// The key is the source's bytes; a source that fails gives no key.
TEST(InvokeKey, ComesFromItsRandomSource) {
  int calls = 0;
  Result<InvokeKey> key = InvokeKey::generate([&calls](std::span<std::uint8_t> out) {
    ++calls;
    EXPECT_EQ(out.size(), InvokeKey::kBytes);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
    return Result<void>{};
  });
  ASSERT_TRUE(key);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(key->text(), "009c61o!#m2NH?C3>iWS");

  Result<InvokeKey> failed = InvokeKey::generate(
      [](std::span<std::uint8_t>) -> Result<void> { return make_error("no entropy"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no entropy");
}

// Every byte of the buffer is the system's, from the first to the last,
// whatever the size asked for (a byte left as it was is zero in every try).
TEST(InvokeKey, SystemRandomFillsEveryByte) {
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{InvokeKey::kBytes}, std::size_t{300}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> seen(size, 0);
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::vector<std::uint8_t> out(size, 0);
      ASSERT_TRUE(fill_random(out));
      for (std::size_t i = 0; i < size; ++i) seen[i] |= out[i];
    }
    for (std::size_t i = 0; i < size; ++i) EXPECT_NE(seen[i], 0) << "byte " << i;
  }
}

TEST(InvokeKey, MatchesOnlyItself) {
  std::array<std::uint8_t, InvokeKey::kBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const InvokeKey key = InvokeKey::from_bytes(bytes);
  const std::string text = key.text();
  EXPECT_EQ(text, z85_encode(bytes));
  EXPECT_TRUE(key.matches(text));

  std::string last_differs = text;
  last_differs.back() = last_differs.back() == 'a' ? 'b' : 'a';
  std::string first_differs = text;
  first_differs.front() = first_differs.front() == 'a' ? 'b' : 'a';
  for (const std::string& other :
       {std::string(), text.substr(0, 19), text + "x", text + text, last_differs, first_differs,
        std::string(20, '0'), std::string(1, text[0])}) {
    EXPECT_FALSE(key.matches(other)) << other;
  }
}

}  // namespace
}  // namespace quorila::integration::bridge
