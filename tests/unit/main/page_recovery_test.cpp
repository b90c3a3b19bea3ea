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
  const auto t0 = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  const shell::HangReports engine;  // reports both directions
  PageRecovery recovery;
  const auto first = recovery.on_unresponsive(t0);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(recovery.on_unresponsive(t0 + seconds(1)), 0u)
      << "reported again while hanging: no second watch";

  recovery.on_responsive();
  EXPECT_FALSE(recovery.still_hanging(first, t0 + seconds(10), engine)) << "answered again in time";
  const auto second = recovery.on_unresponsive(t0 + seconds(11));
  EXPECT_NE(second, first);
  EXPECT_FALSE(recovery.still_hanging(first, t0 + seconds(21), engine))
      << "an old watch never acts on a new hang";
  EXPECT_TRUE(recovery.still_hanging(second, t0 + seconds(21), engine));

  (void)recovery.on_gone(t0 + seconds(22));
  EXPECT_FALSE(recovery.still_hanging(second, t0 + seconds(22), engine))
      << "the process is gone already";
}

// A watch starts with the first report and is checked kUnresponsiveLimit
// later. An engine that reports recovery hangs until it says otherwise; one
// that only repeats its report while a page hangs (WebView2) has its page
// back once the reports stop.
TEST(PageRecovery, AWatchEndsThePageOnlyWhileItStillHangs) {
  const auto t0 = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::milliseconds;
  const shell::HangReports both_ways;
  const shell::HangReports every_2s{false, seconds(2)};
  const shell::HangReports every_5s{false, seconds(5)};
  struct Report {
    milliseconds at;  // after t0
    bool unresponsive = true;
  };
  struct Case {
    const char* what;
    shell::HangReports engine;
    std::vector<Report> reports;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"both ways: a single report", both_ways, {{seconds(0)}}, true},
      {"both ways: answers again after 3 s", both_ways, {{seconds(0)}, {seconds(3), false}}, false},
      {"both ways: reported again past the limit",
       both_ways,
       {{seconds(0)}, {seconds(4)}, {seconds(9)}},
       true},
      {"repeating: a single report", every_2s, {{seconds(0)}}, false},
      {"repeating: reports that stop after 4 s",
       every_2s,
       {{seconds(0)}, {seconds(2)}, {seconds(4)}},
       false},
      {"repeating: the last report exactly two intervals old",
       every_2s,
       {{seconds(0)}, {seconds(2)}, {seconds(4)}, {seconds(6)}},
       false},
      {"repeating: reports that go on past the limit",
       every_2s,
       {{seconds(0)}, {seconds(2)}, {seconds(4)}, {seconds(6)}, {seconds(8)}, {seconds(10)}},
       true},
      {"repeating: the last report just under two intervals old",
       every_2s,
       {{seconds(0)}, {seconds(2)}, {seconds(4)}, {milliseconds(6001)}},
       true},
      {"every 5 s: a single report", every_5s, {{seconds(0)}}, false},
      {"every 5 s: the report due at the limit still to come",
       every_5s,
       {{seconds(0)}, {seconds(5)}},
       true},
      {"every 5 s: reports that go on past the limit",
       every_5s,
       {{seconds(0)}, {seconds(5)}, {seconds(10)}},
       true},
  };
  for (const auto& c : cases) {
    PageRecovery recovery;
    std::uint64_t watch = 0;
    for (const auto& report : c.reports) {
      if (!report.unresponsive) {
        recovery.on_responsive();
      } else if (const auto started = recovery.on_unresponsive(t0 + report.at); started != 0) {
        EXPECT_EQ(watch, 0u) << c.what << ": a second watch for one hang";
        watch = started;
      }
    }
    const auto due = t0 + PageRecovery::kUnresponsiveLimit;
    EXPECT_EQ(recovery.still_hanging(watch, due, c.engine), c.ended) << c.what;
    // A page that is back starts a new watch when it hangs again; while one
    // is being ended, no second watch starts.
    EXPECT_EQ(recovery.on_unresponsive(due + seconds(1)) != 0, !c.ended) << c.what;
  }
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
      app = &a;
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
  shell::App* app = nullptr;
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

// An engine that never says a hung page answers again, only repeats its
// report while the hang lasts; the handler on a clock of the test's own.
TEST_F(MainWindowRecovery, OnARepeatingEngineOnlyAHangThatGoesOnIsEnded) {
  auto now = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  int after_short_hang = -1;
  run([&](auto& view) {
    view.hangs = shell::HangReports{false, std::chrono::seconds(5)};
    auto handler = page_recovery_handler(*app, "main", page, [&] { return now; });
    // Hanging for a moment: one report, then none.
    handler(shell::PageProcessEvent::Unresponsive);
    ASSERT_EQ(platform.delayed.size(), 1u);
    now += PageRecovery::kUnresponsiveLimit;
    platform.delayed[0].second();
    after_short_hang = view.terminations;
    // Hanging for good: the report comes again every 5 s.
    handler(shell::PageProcessEvent::Unresponsive);
    ASSERT_EQ(platform.delayed.size(), 2u) << "the page was back: a new watch";
    for (int i = 0; i < 2; ++i) {
      now += std::chrono::seconds(5);
      handler(shell::PageProcessEvent::Unresponsive);
    }
    ASSERT_EQ(platform.delayed.size(), 2u) << "one watch for one hang";
    platform.delayed[1].second();
  });
  EXPECT_EQ(after_short_hang, 0);
  EXPECT_EQ(platform.records[0].webview->terminations, 1);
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
