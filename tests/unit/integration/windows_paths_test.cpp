// Windows path rules: which names are plain, and when a verbatim drive path
// can lose its prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/wide.h"
#include "integration/windows_paths.h"

namespace quorila::integration {
namespace {

struct NameCase {
  std::wstring name;
  bool plain;
};

TEST(PlainFileName, FollowsTheOrdinaryNamingRules) {
  const std::vector<NameCase> cases = {
      {L"file.txt", true},
      {L"no extension", true},
      {L".hidden", true},
      {L"a.b.c", true},
      {L"com10", true},
      {L"lpt0", true},
      {L"console", true},
      {L"nul_", true},
      {L"auxiliary.txt", true},
      {std::wstring(255, L'x'), true},
      {std::wstring(256, L'x'), false},
      {L"", false},
      {L"trailing blank ", false},
      {L"trailing dot.", false},
      {L".", false},
      {L"..", false},
      {L"inner blank and dot. ok", true},
      {L"NUL", false},
      {L"nul.txt", false},
      {L"Nul.tar.gz", false},
      {L"COM1", false},
      {L"com9.log", false},
      {L"LpT5", false},
      {L"aux", false},
      {L"PRN.", false},
      {L"con", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_file_name(c.name), c.plain) << narrow(c.name);
  }
}

TEST(PlainFileName, EveryReservedDeviceNameIsRefused) {
  std::vector<std::wstring> reserved = {L"AUX", L"CON", L"NUL", L"PRN"};
  for (wchar_t digit = L'1'; digit <= L'9'; ++digit) {
    reserved.push_back(std::wstring(L"COM") + digit);
    reserved.push_back(std::wstring(L"LPT") + digit);
  }
  ASSERT_EQ(reserved.size(), 22u);
  for (const auto& name : reserved) {
    EXPECT_FALSE(is_plain_file_name(name)) << narrow(name);
    EXPECT_FALSE(is_plain_file_name(name + L".dat")) << narrow(name);
    std::wstring lower = name;
    for (auto& c : lower) c = static_cast<wchar_t>(c >= L'A' && c <= L'Z' ? c + 32 : c);
    EXPECT_FALSE(is_plain_file_name(lower)) << narrow(lower);
    EXPECT_TRUE(is_plain_file_name(name + L"0")) << narrow(name);
    EXPECT_TRUE(is_plain_file_name(L"x" + name)) << narrow(name);
  }
}

TEST(PlainFileName, RefusesEachForbiddenCharacter) {
  std::wstring forbidden = L"\"*/:<>?\\|";
  for (wchar_t c = 0; c < 0x20; ++c) forbidden.push_back(c);
  for (const wchar_t c : forbidden) {
    EXPECT_FALSE(is_plain_file_name(std::wstring(L"a") + c + L"b")) << static_cast<int>(c);
  }
  // Characters outside ASCII, and DEL, are ordinary.
  EXPECT_TRUE(is_plain_file_name(widen("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")));
  EXPECT_TRUE(is_plain_file_name(L"a\x7F"));
}

struct PrefixCase {
  const char* what;
  std::wstring path;
  std::wstring expected;
};

// A drive path of exactly `total` characters, in names of up to 100.
std::wstring drive_path_of_length(std::size_t total) {
  std::wstring path = L"C:";
  while (path.size() < total) {
    const std::size_t room = total - path.size() - 1;  // after the separator
    path += L'\\';
    path += std::wstring(std::min<std::size_t>(room, 100), L'n');
  }
  return path;
}

TEST(WithoutVerbatimPrefix, DropsThePrefixOnlyWhenThePathMeansTheSameWithoutIt) {
  const std::wstring v = L"\\\\?\\";
  const std::wstring at_limit = drive_path_of_length(260);
  const std::wstring over_limit = drive_path_of_length(261);
  ASSERT_EQ(at_limit.size(), 260u);
  ASSERT_EQ(over_limit.size(), 261u);
  const std::wstring long_name(255, L'x');
  const std::wstring too_long_name(256, L'x');
  const std::vector<PrefixCase> cases = {
      {"drive path", v + L"C:\\Users\\me\\Documents", L"C:\\Users\\me\\Documents"},
      {"lower-case drive", v + L"d:\\data", L"d:\\data"},
      {"drive root", v + L"C:\\", L"C:\\"},
      {"one separator at the end", v + L"C:\\dir\\", L"C:\\dir\\"},
      {"no prefix: unchanged", L"C:\\dir\\..\\x", L"C:\\dir\\..\\x"},
      {"relative: unchanged", L"dir\\sub", L"dir\\sub"},
      {"260 characters", v + at_limit, at_limit},
      {"261 characters", v + over_limit, v + over_limit},
      {"255-character name", v + L"C:\\" + long_name, L"C:\\" + long_name},
      {"256-character name", v + L"C:\\" + too_long_name, v + L"C:\\" + too_long_name},
      {"drive without root", v + L"C:", v + L"C:"},
      {"drive-relative", v + L"C:dir", v + L"C:dir"},
      {"not a letter", v + L"1:\\dir", v + L"1:\\dir"},
      {"UNC", v + L"UNC\\server\\share\\dir", v + L"UNC\\server\\share\\dir"},
      {"volume", v + L"Volume{0b1c}\\dir", v + L"Volume{0b1c}\\dir"},
      {"device", v + L"GLOBALROOT\\Device\\X", v + L"GLOBALROOT\\Device\\X"},
      {"other prefix", L"\\\\.\\C:\\dir", L"\\\\.\\C:\\dir"},
      {"empty name between separators", v + L"C:\\a\\\\b", v + L"C:\\a\\\\b"},
      {"two separators at the end", v + L"C:\\a\\\\", v + L"C:\\a\\\\"},
      {"dot name", v + L"C:\\a\\.\\b", v + L"C:\\a\\.\\b"},
      {"dot-dot name", v + L"C:\\a\\..\\b", v + L"C:\\a\\..\\b"},
      {"trailing blank", v + L"C:\\a \\b", v + L"C:\\a \\b"},
      {"trailing dot", v + L"C:\\a\\b.", v + L"C:\\a\\b."},
      {"slash is a character here", v + L"C:\\a/b", v + L"C:\\a/b"},
      {"colon in a name", v + L"C:\\a:stream", v + L"C:\\a:stream"},
      {"reserved name", v + L"C:\\dir\\nul.txt", v + L"C:\\dir\\nul.txt"},
      {"reserved name COM1", v + L"C:\\COM1\\x", v + L"C:\\COM1\\x"},
      {"COM10 is ordinary", v + L"C:\\com10", L"C:\\com10"},
      {"control character",
       v + L"C:\\a\x01"
           L"b",
       v + L"C:\\a\x01"
           L"b"},
      {"only the prefix", v, v},
      {"prefix with forward slashes is not the prefix", L"//?/C:/dir", L"//?/C:/dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_verbatim_prefix(c.path), c.expected) << c.what;
  }
}

// Only the text of the view counts, not what follows it in memory.
TEST(WithoutVerbatimPrefix, LooksOnlyAtTheViewItIsGiven) {
  const std::wstring full = L"\\\\?\\C:\\dir";
  const std::wstring_view drive_only = std::wstring_view(full).substr(0, 6);
  EXPECT_EQ(without_verbatim_prefix(drive_only), L"\\\\?\\C:");
}

TEST(WithoutVerbatimPrefix, CountsUtf16CodeUnits) {
  // 130 characters outside the basic plane are 260 code units: too long for
  // one name.
  std::string emoji;
  for (int i = 0; i < 130; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::wstring name = widen(emoji);
  const std::wstring path = L"\\\\?\\C:\\" + name;
  EXPECT_EQ(without_verbatim_prefix(path), path);
  const std::wstring shorter = L"\\\\?\\C:\\" + widen(emoji.substr(0, 4 * 127));
  EXPECT_EQ(without_verbatim_prefix(shorter), shorter.substr(4));
}

}  // namespace
}  // namespace quorila::integration

namespace quorila::integration {
namespace {

// On Windows the table is also checked against the standard library, whose
// rules parent_path() follows without linking it into the program.
TEST(WindowsParentPath, FollowsTheStandardLibrarysRules) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a"},
      {L"C:\\a", L"C:\\"},
      {L"C:\\", L"C:\\"},
      {L"C:", L"C:"},
      {L"C:\\a\\b\\", L"C:\\a\\b"},
      {L"C:\\a\\\\b", L"C:\\a"},
      {L"C:/a/b", L"C:/a"},
      {L"C:a", L"C:"},
      {L"\\\\server\\share\\x", L"\\\\server\\share"},
      {L"\\\\server\\share", L"\\\\server"},
      {L"\\\\server\\", L"\\\\server"},
      {L"\\\\server", L"\\"},
      {L"\\\\?\\C:\\a\\b", L"\\\\?\\C:\\a"},
      {L"\\\\?\\C:\\a", L"\\\\?\\C:"},
      {L"\\a", L"\\"},
      {L"a\\b", L"a"},
      {L"a", L""},
      {L"", L""},
  };
  for (const auto& [path, parent] : cases) {
    EXPECT_EQ(windows_parent_path(path), parent) << narrow(path);
#ifdef _WIN32
    EXPECT_EQ(std::filesystem::path(path).parent_path().native(), parent)
        << "the library disagrees on " << narrow(path);
#endif
  }
}

}  // namespace
}  // namespace quorila::integration
