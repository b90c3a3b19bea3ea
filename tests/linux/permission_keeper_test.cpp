// The permission keeper of the Linux backend with real web contexts: two
// programs on one profile are two keepers on one file, and neither loses the
// other's decisions.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "shell/gtk/site_permissions.h"

namespace quorila::shell::gtk {
namespace {

namespace fs = std::filesystem;
namespace perms = permissions;

constexpr char kSite[] = "https://quorila.test";

class KeeperFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("quorila-keeper-" + std::to_string(stamp));
    fs::create_directories(folder_);
    file_ = (folder_ / "permissions.json").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A web context of its own, as each running program has.
  static WebKitWebContext* context() { return webkit_web_context_new_ephemeral(); }

  fs::path folder_;
  std::string file_;
};

TEST_F(KeeperFolder, TwoProgramsOnOneProfileKeepBothDecisionsAcrossARestart) {
  WebKitWebContext* first_context = context();
  WebKitWebContext* second_context = context();
  {
    PermissionKeeper first(first_context, file_);
    PermissionKeeper second(second_context, file_);
    // Both running, both have read the (missing) file.
    EXPECT_TRUE(first.store().empty());
    EXPECT_TRUE(second.store().empty());

    first.remember(kSite, {perms::Kind::Notifications}, perms::Choice::Allow);
    // The other program sees it before it decides anything.
    EXPECT_EQ(second.store().get(kSite, perms::Kind::Notifications), perms::Choice::Allow);
    second.remember(kSite, {perms::Kind::Camera}, perms::Choice::Block);
    EXPECT_EQ(first.store().get(kSite, perms::Kind::Camera), perms::Choice::Block);
    // A decision of the first program, made after the second's.
    first.remember(kSite, {perms::Kind::Location}, perms::Choice::Block);
  }
  // Restarted: everything decided by either.
  PermissionKeeper restarted(first_context, file_);
  EXPECT_EQ(restarted.store().decisions(kSite),
            (std::vector<std::pair<perms::Kind, perms::Choice>>{
                {perms::Kind::Notifications, perms::Choice::Allow},
                {perms::Kind::Location, perms::Choice::Block},
                {perms::Kind::Camera, perms::Choice::Block}}));
  g_object_unref(first_context);
  g_object_unref(second_context);
}

TEST_F(KeeperFolder, ForgettingASiteInOneProgramKeepsTheOthersNewDecision) {
  WebKitWebContext* first_context = context();
  WebKitWebContext* second_context = context();
  {
    PermissionKeeper first(first_context, file_);
    PermissionKeeper second(second_context, file_);
    first.remember(kSite, {perms::Kind::Notifications}, perms::Choice::Allow);
    second.store();
    second.remember("https://other.test", {perms::Kind::Location}, perms::Choice::Allow);
    EXPECT_EQ(first.forget(kSite), (std::vector<std::pair<perms::Kind, perms::Choice>>{
                                       {perms::Kind::Notifications, perms::Choice::Allow}}));
  }
  PermissionKeeper restarted(first_context, file_);
  EXPECT_TRUE(restarted.store().decisions(kSite).empty());
  EXPECT_EQ(restarted.store().get("https://other.test", perms::Kind::Location),
            perms::Choice::Allow);
  g_object_unref(first_context);
  g_object_unref(second_context);
}

TEST_F(KeeperFolder, AnAllowedScreenShareIsAskedAgainABlockIsKept) {
  WebKitWebContext* web_context = context();
  {
    PermissionKeeper keeper(web_context, file_);
    keeper.remember(kSite, {perms::Kind::ScreenSharing, perms::Kind::Microphone},
                    perms::Choice::Allow);
    EXPECT_EQ(keeper.store().get(kSite, perms::Kind::ScreenSharing), std::nullopt);
    EXPECT_EQ(keeper.store().get(kSite, perms::Kind::Microphone), perms::Choice::Allow);
    keeper.remember("https://other.test", {perms::Kind::ScreenSharing}, perms::Choice::Block);
  }
  PermissionKeeper restarted(web_context, file_);
  EXPECT_EQ(restarted.store().get(kSite, perms::Kind::ScreenSharing), std::nullopt);
  EXPECT_EQ(restarted.store().get("https://other.test", perms::Kind::ScreenSharing),
            perms::Choice::Block);
  g_object_unref(web_context);
}

}  // namespace
}  // namespace quorila::shell::gtk
