#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/permissions/permission_store.h"

namespace quorila::shell::permissions {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class StoreFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("quorila-permissions-" + std::to_string(stamp));
    fs::create_directories(folder_);
    file_ = folder_ / "permissions.json";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void write(const std::string& text) {
    std::ofstream out(file_, std::ios::binary);
    out << text;
  }
  std::string read() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  fs::path file_;
};

PermissionStore sample() {
  PermissionStore store;
  store.set("https://quorila.test", Kind::Notifications, Choice::Allow);
  store.set("https://quorila.test", Kind::Camera, Choice::Block);
  store.set("https://quorila.test:8443", Kind::ClipboardRead, Choice::Allow);
  return store;
}

TEST(PermissionStore, KeepsDecisionsPerSiteAndKind) {
  PermissionStore store = sample();
  EXPECT_EQ(store.get("https://quorila.test", Kind::Notifications), Choice::Allow);
  EXPECT_EQ(store.get("https://quorila.test", Kind::Camera), Choice::Block);
  EXPECT_EQ(store.get("https://quorila.test", Kind::Microphone), std::nullopt);
  EXPECT_EQ(store.get("https://quorila.test:8443", Kind::Notifications), std::nullopt);
  store.set("https://quorila.test", Kind::Camera, Choice::Allow);  // changed, not added
  EXPECT_EQ(store.decisions("https://quorila.test"),
            (std::vector<std::pair<Kind, Choice>>{{Kind::Notifications, Choice::Allow},
                                                  {Kind::Camera, Choice::Allow}}));
  EXPECT_EQ(store.sites_with(Kind::Notifications, Choice::Allow),
            std::vector<std::string>{"https://quorila.test"});
  EXPECT_TRUE(store.sites_with(Kind::Notifications, Choice::Block).empty());

  EXPECT_TRUE(store.clear("https://quorila.test"));
  EXPECT_FALSE(store.clear("https://quorila.test"));
  EXPECT_TRUE(store.decisions("https://quorila.test").empty());
  EXPECT_EQ(store.get("https://quorila.test:8443", Kind::ClipboardRead), Choice::Allow);
}

TEST(PermissionStore, TextRoundTrip) {
  const PermissionStore store = sample();
  auto parsed = PermissionStore::parse(store.serialize());
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, store);
  EXPECT_TRUE(PermissionStore::parse(PermissionStore{}.serialize())->empty());
  for (Kind kind : kAllKinds) EXPECT_EQ(kind_from_name(kind_name(kind)), kind);
}

TEST(PermissionStore, DamagedTextsAreErrors) {
  const char* damaged[] = {
      "",
      "{",
      "\x89PNG\r\n",
      "[]",
      "null",
      R"({"sites": {}})",                // no version
      R"({"version": 2, "sites": {}})",  // a version this one can't read
      R"({"version": "1", "sites": {}})",
      R"({"version": 1})",
      R"({"version": 1, "sites": []})",
      R"({"version": 1, "sites": {"https://a.test": "allow"}})",
      R"({"version": 1, "sites": {"https://a.test": {"camera": true}}})",
      R"({"version": 1, "sites": {"https://a.test": {"camera": "maybe"}}})",
      R"({"version": 1, "sites": {"": {"camera": "allow"}}})",
  };
  for (const char* text : damaged) {
    EXPECT_FALSE(PermissionStore::parse(text)) << text;
  }
  // Kinds of a later version are left out; the rest is kept.
  auto later = PermissionStore::parse(
      R"({"version": 1, "sites": {"https://a.test": {"midi": "allow", "camera": "block"}}})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->decisions("https://a.test"),
            (std::vector<std::pair<Kind, Choice>>{{Kind::Camera, Choice::Block}}));
}

TEST_F(StoreFolder, SavedDecisionsLoadAgain) {
  EXPECT_FALSE(load_store(file_).problem);  // no file yet: nothing decided, no problem
  EXPECT_TRUE(load_store(file_).store.empty());
  ASSERT_TRUE(save_store(sample(), file_));
  const LoadedStore loaded = load_store(file_);
  EXPECT_FALSE(loaded.problem);
  EXPECT_EQ(loaded.store, sample());
  // Replaced as a whole, leaving no temporary file behind.
  PermissionStore fewer;
  fewer.set("https://quorila.test", Kind::Location, Choice::Block);
  ASSERT_TRUE(save_store(fewer, file_));
  EXPECT_EQ(load_store(file_).store, fewer);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(StoreFolder, DamagedFileGivesNoDecisionsAndAnErrorNamingIt) {
  write(R"({"version": 1, "sites": {"https://quorila.test": {"camera": "allow")");  // cut off
  const LoadedStore loaded = load_store(file_);
  ASSERT_TRUE(loaded.problem);
  EXPECT_NE(loaded.problem->message.find(file_.string()), std::string::npos)
      << loaded.problem->message;
  EXPECT_TRUE(loaded.store.empty());
  // The next decision rewrites it.
  ASSERT_TRUE(save_store(sample(), file_));
  EXPECT_FALSE(load_store(file_).problem);
}

TEST_F(StoreFolder, UnwritableFolderIsAnErrorAndKeepsTheFile) {
  ASSERT_TRUE(save_store(sample(), file_));
  const std::string before = read();
  // The file's name is taken by a folder: the rename cannot replace it.
  const fs::path blocked = folder_ / "blocked";
  fs::create_directories(blocked / "inner");
  EXPECT_FALSE(save_store(sample(), blocked));
  EXPECT_FALSE(save_store(sample(), folder_ / "missing" / "permissions.json"));
  EXPECT_EQ(read(), before);
  // Nothing left behind but the file and the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace quorila::shell::permissions
