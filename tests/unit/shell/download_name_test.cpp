#include "shell/environment/download_name.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/utf8.h"

namespace quorila::shell {
namespace {

TEST(DownloadName, SuggestedNamesBecomeOneSafeFileName) {
  const struct {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\Start Menu\\evil.exe", "evil.exe"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"trailing dots...", "trailing dots"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      // control characters to the ends of their range go; a space and "~" stay
      {"\x01"
       "a\x1f"
       "b\x7f"
       "c.txt",
       "abc.txt"},
      {"a b~c.txt", "a b~c.txt"},
      {"..", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
  }
}

TEST(DownloadName, TakesTheFirstFreeName) {
  // The number goes before the extension. A leading dot starts no extension, and ".tar" stays with
  // the ending after it, while ".2024" belongs to the name.
  const struct {
    const char* suggested;
    std::set<std::string> existing;
    const char* expected;
  } cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (1).pdf"},
      {"report.pdf", {"report.pdf", "report (1).pdf", "report (2).pdf"}, "report (3).pdf"},
      {"report.pdf", {"report (1).pdf"}, "report.pdf"},
      {"README", {"README"}, "README (1)"},
      {".profile", {".profile"}, ".profile (1)"},
      {"backup.tar.gz", {"backup.tar.gz"}, "backup (1).tar.gz"},
      {"photo.2024.JPG", {"photo.2024.JPG"}, "photo.2024 (1).JPG"},
      {"data.TAR.XZ", {"data.TAR.XZ"}, "data (1).TAR.XZ"},
  };
  for (const auto& c : cases) {
    auto name = claim_download_name(c.suggested,
                                    [&](const std::string& n) { return !c.existing.contains(n); });
    ASSERT_TRUE(name) << c.suggested;
    EXPECT_EQ(*name, c.expected) << c.suggested;
  }
}

TEST(DownloadName, AnUnfinishedDownloadIsHiddenAndSaysSo) {
  const struct {
    const char* name;
    const char* partial;
  } cases[] = {
      {"report.pdf", ".report.pdf.part"},
      {"report (1).pdf", ".report (1).pdf.part"},
      {".profile", "..profile.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(partial_download_name(c.name), c.partial) << c.name;
}

// The engine writes next to the hidden file under a longer name of its own,
// so a long name's hidden one must be shorter than the file system allows.
TEST(DownloadName, ALongNameKeepsAHiddenNameWithinTheLimit) {
  const std::string stem(250, 'x');
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\xc3\xa4";  // two bytes each
    return s;
  }();
  const struct {
    std::string name;
    std::size_t max;
  } cases[] = {
      {stem + ".bin", 244},
      {numbered_name(stem + ".bin", 1), 244},
      {numbered_name(stem + ".bin", 12), 244},
      {umlauts + " (3).tar.gz", 100},
      {umlauts + ".txt", 101},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    const std::string partial = partial_download_name(c.name, c.max);
    EXPECT_LE(partial.size(), c.max) << c.name;
    EXPECT_EQ(partial.front(), '.') << c.name;
    EXPECT_TRUE(partial.ends_with(".part")) << partial;
    EXPECT_TRUE(partial.starts_with("." + c.name.substr(0, 40))) << partial;
    // The end stays: the variant's number and the extension.
    EXPECT_TRUE(partial.ends_with(c.name.substr(c.name.size() - 20) + ".part")) << partial;
    // Whole characters only.
    EXPECT_TRUE(is_valid_utf8(partial)) << partial;
    EXPECT_TRUE(seen.insert(partial).second) << "two names share " << partial;
  }
  // A name that fits keeps all of it.
  EXPECT_EQ(partial_download_name(stem + ".bin", 261), "." + stem + ".bin.part");
}

// A cut name keeps its first byte, the mark and the last 32 bytes: below
// that room (40 bytes with the dot and ".part") a name is never cut.
TEST(DownloadName, AHiddenNameIsCutOnlyWhereTheCutLeavesRoom) {
  const std::string x40(40, 'x'), x32(32, 'x');
  const struct {
    std::string name;
    std::size_t max;
    std::string partial;
  } cases[] = {
      {x40, 40, ".x~" + x32 + ".part"}, {x40, 39, "." + x40 + ".part"},
      {x40, 1, "." + x40 + ".part"},    {x40, 0, "." + x40 + ".part"},
      {"a.pdf", 39, ".a.pdf.part"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partial_download_name(c.name, c.max), c.partial) << c.max;
  }
}

// A file name has at most 255 bytes: a longer suggestion (and a variant of
// one that just fits) is shortened before its extension, by whole
// characters, rather than never finding a name the folder takes.
TEST(DownloadName, EveryNameOfferedFitsInAFileName) {
  const std::string e = "\xc3\xa9";  // U+00E9, two bytes
  std::string e150, e125, e123;
  for (int i = 0; i < 150; ++i) e150 += e;
  for (int i = 0; i < 125; ++i) e125 += e;
  for (int i = 0; i < 123; ++i) e123 += e;
  const std::string x251(251, 'x'), x247(247, 'x'), long_extension(300, 'z');
  const struct {
    std::string suggested;
    std::set<std::string> existing;
    std::string expected;
  } cases[] = {
      {x251 + ".bin", {}, x251 + ".bin"},
      {x251 + "x.bin", {}, x251 + ".bin"},
      {e150 + ".bin", {}, e125 + ".bin"},
      {e150 + ".bin", {e125 + ".bin"}, e123 + " (1).bin"},
      {x251 + ".bin", {x251 + ".bin"}, x247 + " (1).bin"},
      {"a." + long_extension, {}, ("a." + long_extension).substr(0, 255)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> offered;
    auto name = claim_download_name(c.suggested, [&](const std::string& n) {
      offered.push_back(n);
      return !c.existing.contains(n);
    });
    ASSERT_TRUE(name) << c.suggested;
    EXPECT_EQ(*name, c.expected) << c.suggested;
    for (const auto& n : offered) EXPECT_LE(n.size(), 255u) << n;
  }
}

TEST(DownloadName, GivesUpWhenNoNameIsFree) {
  unsigned offered = 0;
  auto name = claim_download_name(
      "x.bin",
      [&](const std::string&) {
        ++offered;
        return false;
      },
      5);
  EXPECT_FALSE(name);
  // The limit counts every name offered, the unnumbered one included.
  EXPECT_EQ(offered, 5u);
}

}  // namespace
}  // namespace quorila::shell
