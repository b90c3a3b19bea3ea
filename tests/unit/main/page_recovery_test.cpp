// Getting the main window's page back after the engine's page process died
// or hung: the policy alone, then the real start-up hook on the fake window
// system.
#include "main/page_recovery.h"

#include <gtest/gtest.h>

#include "../shell/fake_platform.h"
#include "main/startup.h"
#include "main/startup_hook.h"

namespace quorila::main {
namespace {

using Step = PageRecovery::Step;
using std::chrono::seconds;

TEST(PageRecovery, TheThirdFailureWithinAMinuteHalts) {
  const auto t0 = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  struct Case {
    const char* what;
    std::vector<seconds> failures;  // after t0
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"one", {seconds(0)}, {Step::Reload}},
      {"three quickly",
       {seconds(0), seconds(1), seconds(2)},
       {Step::Reload, Step::Reload, Step::Halt}},
      {"three within 59 s",
       {seconds(0), seconds(30), seconds(59)},
       {Step::Reload, Step::Reload, Step::Halt}},
      {"the first has left the minute",
       {seconds(0), seconds(30), seconds(60)},
       {Step::Reload, Step::Reload, Step::Reload}},
      {"halted, then one more at once",
       {seconds(0), seconds(1), seconds(2), seconds(3)},
       {Step::Reload, Step::Reload, Step::Halt, Step::Halt}},
      {"spread out",
       {seconds(0), seconds(40), seconds(80), seconds(120)},
       {Step::Reload, Step::Reload, Step::Reload, Step::Reload}},
  };
  for (const auto& c : cases) {
    PageRecovery recovery;
    std::vector<Step> steps;
    for (const auto at : c.failures) steps.push_back(recovery.on_gone(t0 + at));
    EXPECT_EQ(steps, c.steps) << c.what;
  }
}

TEST(PageRecovery, OneWatchPerHangAndOnlyWhileItLasts) {
  PageRecovery recovery;
  const auto first = recovery.on_unresponsive();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(recovery.on_unresponsive(), 0u) << "reported again while hanging: no second watch";
  EXPECT_TRUE(recovery.overdue(first));

  recovery.on_responsive();
  EXPECT_FALSE(recovery.overdue(first)) << "answered again in time";
  const auto second = recovery.on_unresponsive();
  EXPECT_NE(second, first);
  EXPECT_FALSE(recovery.overdue(first)) << "an old watch never acts on a new hang";
  EXPECT_TRUE(recovery.overdue(second));

  (void)recovery.on_gone(PageRecovery::Clock::now());
  EXPECT_FALSE(recovery.overdue(second)) << "the process is gone already";
}

// The real start-up hook's window, with the events an engine reports.
class MainWindowRecovery : public ::testing::Test {
 protected:
  // Runs the program with `events` reported from the hook; the window is
  // closed afterwards unless the events close it themselves.
  void run(std::function<void(shell::testing::FakePlatform::FakeWebView&)> events,
           bool close_after = true) {
    auto builder = assemble();
    builder.set_startup_hook([&](shell::App& a) -> Result<void> {
      if (auto made = startup_hook(a); !made) return made;
      auto& view = *platform.records.at(0).webview;
      view.url = "https://service.example/inbox";
      events(view);
      return {};
    });
    if (close_after) platform.close_window_later(0);
    auto context = make_default_context();
    ASSERT_TRUE(context);
    ASSERT_TRUE(std::move(builder).run_on(platform, std::move(context).value()));
  }

  shell::testing::FakePlatform platform;
  const std::string page = assets::LocalOrigin::for_this_platform(false).root();
};

TEST_F(MainWindowRecovery, AGoneProcessBringsBackTheConnectingPage) {
  std::vector<std::string> shown;
  run([&](auto& view) {
    for (int i = 0; i < 3; ++i) {
      view.options.on_page_process(shell::PageProcessEvent::Gone);
      shown.push_back(view.url);
      view.url = "https://service.example/inbox";
    }
  });
  EXPECT_EQ(shown, (std::vector<std::string>{page, page, page + "#halted"}));
}

TEST_F(MainWindowRecovery, APageHangingForTenSecondsIsEnded) {
  int ended_early = -1;
  run([&](auto& view) {
    view.options.on_page_process(shell::PageProcessEvent::Unresponsive);
    view.options.on_page_process(shell::PageProcessEvent::Unresponsive);
    ASSERT_EQ(platform.delayed.size(), 1u) << "one watch for one hang";
    EXPECT_EQ(platform.delayed[0].first, std::chrono::seconds(10));
    ended_early = view.terminations;
    platform.delayed[0].second();
  });
  EXPECT_EQ(ended_early, 0);
  EXPECT_EQ(platform.records[0].webview->terminations, 1);
}

TEST_F(MainWindowRecovery, APageThatAnswersAgainInTimeIsKept) {
  run([&](auto& view) {
    view.options.on_page_process(shell::PageProcessEvent::Unresponsive);
    view.options.on_page_process(shell::PageProcessEvent::Responsive);
    ASSERT_EQ(platform.delayed.size(), 1u);
    platform.delayed[0].second();
  });
  EXPECT_EQ(platform.records[0].webview->terminations, 0);
  EXPECT_EQ(platform.records[0].webview->url, "https://service.example/inbox");
}

TEST_F(MainWindowRecovery, AWatchThatOutlivesItsWindowDoesNothing) {
  bool ran = false;
  run(
      [&](auto& view) {
        view.options.on_page_process(shell::PageProcessEvent::Unresponsive);
        ASSERT_EQ(platform.delayed.size(), 1u);
        // The watch comes due just after the user closed the window.
        platform.actions.push_back([&] {
          auto closed = std::move(platform.records[0].on_closed);
          closed();
          platform.delayed[0].second();
          ran = true;
        });
      },
      false);
  EXPECT_TRUE(ran);
  EXPECT_EQ(platform.records[0].webview->terminations, 0);
}

}  // namespace
}  // namespace quorila::main
