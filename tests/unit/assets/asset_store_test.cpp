/*
 * Checks that Brotli decompression takes one whole stream and nothing else, and that the asset
 * store finds entries by exact key and unpacks them on request. Small streams come from
 * stored_brotli; the page compiled into the program supplies a really compressed one to cut short.
 * The last test compares that page with dist/index.html, which must be present and unchanged since
 * the build.
 */
#include "assets/asset_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stored_brotli.h"

namespace quorila::assets {
namespace {

using testing::stored_brotli;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Returns a copy of the page's bytes as stored, without unpacking them. If the key is gone the
// result is empty, so a caller must check that before cutting the data: page.end() - 1 needs at
// least one byte.
std::vector<std::uint8_t> builtin_page_compressed() {
  const AssetStore store = AssetStore::builtin();
  for (const AssetEntry& e : store.entries()) {
    if (e.key == "/index.html") return {e.compressed.begin(), e.compressed.end()};
  }
  return {};
}

TEST(BrotliDecompress, AcceptsOnlyOneCompleteStream) {
  const std::vector<std::uint8_t> page = builtin_page_compressed();
  ASSERT_FALSE(page.empty());
  auto with = [](std::vector<std::uint8_t> v, std::string_view extra) {
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  const std::string big(200000, 'q');  // several meta-blocks, output grows past one chunk

  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::optional<std::string> expected;
  };
  // nullopt means the input must be refused. The two rows with trailing data begin with a complete
  // stream, so a decoder that stops at its end without looking further would fail them.
  const Case cases[] = {
      {"stored blocks", stored_brotli("hello, page"), "hello, page"},
      {"empty stream", stored_brotli(""), ""},
      {"large output", stored_brotli(big), big},
      {"no bytes at all", {}, std::nullopt},
      {"plain text", bytes("<!DOCTYPE html><title>x</title>"), std::nullopt},
      {"garbage", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x13, 0x37}, std::nullopt},
      {"truncated compressed page", {page.begin(), page.begin() + page.size() / 2}, std::nullopt},
      {"compressed page less its last byte", {page.begin(), page.end() - 1}, std::nullopt},
      {"junk after the end of the stream", with(stored_brotli("ok"), "junk"), std::nullopt},
      {"a second stream after the first", with(stored_brotli("a"), text(stored_brotli("b"))),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::vector<std::uint8_t>> out = brotli_decompress(c.data);
    // Fatal on a mismatch, so that whenever out has a value below, c.expected has one to
    // dereference.
    ASSERT_EQ(out.has_value(), c.expected.has_value());
    if (out) {
      EXPECT_EQ(text(*out), *c.expected);
    }
  }
}

TEST(BrotliDecompress, RefusesOutputOverTheLimit) {
  const std::vector<std::uint8_t> data = stored_brotli(std::string(10000, 'x'));
  // The limit is inclusive: 10000 bytes of output pass with a limit of 10000 and are refused with
  // 9999.
  EXPECT_FALSE(brotli_decompress(data, 9999).has_value());
  EXPECT_TRUE(brotli_decompress(data, 10000).has_value());
}

TEST(AssetStore, LooksKeysUpExactlyAndDecompressesEachTime) {
  const std::vector<std::uint8_t> page = stored_brotli("page");
  const std::vector<std::uint8_t> damaged = bytes("not brotli");
  const AssetEntry entries[] = {{"/index.html", page}, {"/broken.html", damaged}};
  const AssetStore store(entries);

  struct Case {
    std::string_view key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/index.html", "page"},        {"index.html", std::nullopt},   {"/INDEX.HTML", std::nullopt},
      {"/index.htm", std::nullopt},   {"/index.html/", std::nullopt}, {"", std::nullopt},
      {"/broken.html", std::nullopt},  // present but damaged: counts as absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto got = store.get(c.key);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(text(*got), *c.expected);
    }
  }
  // Each call gets its own copy.
  auto first = store.get("/index.html");
  ASSERT_TRUE(first);
  // Overwrites the first result with a single X; the next lookup must still give "page", which
  // fails if callers shared one buffer.
  first->assign({'X'});
  EXPECT_EQ(text(*store.get("/index.html")), "page");

  // Sizes are those of the stored bytes, so the damaged entry has one although get returns nothing
  // for it; the unknown key gives nullopt.
  EXPECT_EQ(store.compressed_size("/index.html"), page.size());
  EXPECT_EQ(store.compressed_size("/broken.html"), damaged.size());
  EXPECT_EQ(store.compressed_size("/missing"), std::nullopt);
}

TEST(AssetStore, BuiltinHoldsTheConnectingPage) {
  const AssetStore store = AssetStore::builtin();
  ASSERT_EQ(store.entries().size(), 1u);
  EXPECT_EQ(store.entries()[0].key, "/index.html");

  const auto page = store.get("/index.html");
  ASSERT_TRUE(page);
  const std::string html = text(*page);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 40);
  EXPECT_NE(html.find("Connecting\u2026"), std::string::npos);

  // It is the page in dist/ as it was when built, and stored compressed.
  std::ifstream source(QUORILA_TEST_DATA_DIR "/../../dist/index.html", std::ios::binary);
  ASSERT_TRUE(source) << "dist/index.html not found";
  const std::string expected{std::istreambuf_iterator<char>(source), {}};
  EXPECT_EQ(html, expected);
  const std::optional<std::size_t> compressed = store.compressed_size("/index.html");
  ASSERT_TRUE(compressed);
  // Blocks merely stored could not be smaller than their text, so less than half the size shows
  // real compression.
  EXPECT_LT(*compressed, html.size() / 2);
}

}  // namespace
}  // namespace quorila::assets
