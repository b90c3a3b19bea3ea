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

// A hang, report by report: what the window does. `engine` says how the
// engine reports; times are after the first report. On an engine that only
// repeats its reports, the question stays while they come (WebView2 repeats
// about every 15 s, some runs every 20 s) and goes once they stop; nothing
// is ever ended before the user's word or the unanswered-question limit.
TEST(PageRecovery, AHangIsAskedAboutAndEndedOnlyOnTheUsersWord) {
  const auto t0 = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  using Action = PageRecovery::HangAction;
  using std::chrono::milliseconds;
  const shell::HangReports both_ways;
  const shell::HangReports every_15s{false, seconds(15)};
  enum class Kind { Unresponsive, Responsive, Wait, End, Time };
  struct Event {
    milliseconds at;
    Kind kind;
    Action expected;
  };
  struct Case {
    const char* what;
    shell::HangReports engine;
    std::vector<Event> events;
  };
  const auto limit = milliseconds(PageRecovery::kUnansweredLimit);
  const auto again = milliseconds(PageRecovery::kAskAgainAfter);
  const std::vector<Case> cases = {
      {"both ways: asked at the first report, once",
       both_ways,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(3), Kind::Unresponsive, Action::None},
        {seconds(10), Kind::Time, Action::None},
        {seconds(60), Kind::Time, Action::None}}},
      {"both ways: the page answers again, the question goes",
       both_ways,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(3), Kind::Responsive, Action::Withdraw},
        {limit, Kind::Time, Action::None}}},
      {"both ways: the user ends it",
       both_ways,
       {{seconds(0), Kind::Unresponsive, Action::Ask}, {seconds(4), Kind::End, Action::End}}},
      {"both ways: unanswered, ended at the limit and not before",
       both_ways,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {limit - milliseconds(1), Kind::Time, Action::None},
        {limit, Kind::Time, Action::End}}},
      {"both ways: Wait, asked again while it still hangs",
       both_ways,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(5), Kind::Wait, Action::None},
        {seconds(5) + again - milliseconds(1), Kind::Time, Action::None},
        {seconds(5) + again, Kind::Time, Action::Ask},
        {seconds(5) + again + seconds(1), Kind::End, Action::End}}},
      {"both ways: Wait, then the page answers: nothing more",
       both_ways,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(5), Kind::Wait, Action::None},
        {seconds(8), Kind::Responsive, Action::None},
        {seconds(5) + again, Kind::Time, Action::None}}},
      {"both ways: an answer after the question went counts for nothing",
       both_ways,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(2), Kind::Responsive, Action::Withdraw},
        {seconds(3), Kind::End, Action::None}}},
      {"every 15 s: reports every 15 s keep the question up to the limit",
       every_15s,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(15), Kind::Unresponsive, Action::None},
        {seconds(29), Kind::Time, Action::None},
        {seconds(30), Kind::Unresponsive, Action::None},
        {seconds(45), Kind::Unresponsive, Action::None},
        {seconds(60), Kind::Unresponsive, Action::None},
        {seconds(74), Kind::Time, Action::None},
        {seconds(75), Kind::Unresponsive, Action::None},
        {seconds(90), Kind::Unresponsive, Action::None},
        {seconds(105), Kind::Unresponsive, Action::None},
        {limit - milliseconds(1), Kind::Time, Action::None},
        {limit, Kind::Time, Action::End}}},
      {"every 15 s: reports every 20 s keep it as well",
       every_15s,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(20), Kind::Unresponsive, Action::None},
        {seconds(39), Kind::Time, Action::None},
        {seconds(40), Kind::Unresponsive, Action::None},
        {seconds(60), Kind::Unresponsive, Action::None},
        {seconds(80), Kind::Unresponsive, Action::None},
        {seconds(100), Kind::Unresponsive, Action::None},
        {seconds(119), Kind::Time, Action::None},
        {seconds(120), Kind::Time, Action::End}}},
      {"every 15 s: a single report, then silence: the page is back",
       every_15s,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(29), Kind::Time, Action::None},
        {seconds(30), Kind::Time, Action::Withdraw},
        {limit, Kind::Time, Action::None}}},
      {"every 15 s: reports that stop after 45 s",
       every_15s,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(15), Kind::Unresponsive, Action::None},
        {seconds(30), Kind::Unresponsive, Action::None},
        {seconds(45), Kind::Unresponsive, Action::None},
        {seconds(74), Kind::Time, Action::None},
        {seconds(75), Kind::Time, Action::Withdraw}}},
      {"every 15 s: the user ends it at the second report",
       every_15s,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(15), Kind::Unresponsive, Action::None},
        {seconds(16), Kind::End, Action::End}}},
      {"every 15 s: Wait; reports go on: asked again",
       every_15s,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(1), Kind::Wait, Action::None},
        {seconds(15), Kind::Unresponsive, Action::None},
        {seconds(30), Kind::Unresponsive, Action::None},
        {seconds(31), Kind::Time, Action::Ask}}},
      {"every 15 s: a new hang after the page was back is asked about anew",
       every_15s,
       {{seconds(0), Kind::Unresponsive, Action::Ask},
        {seconds(30), Kind::Time, Action::Withdraw},
        {seconds(40), Kind::Unresponsive, Action::Ask}}},
  };
  for (const auto& c : cases) {
    PageRecovery recovery;
    int n = 0;
    for (const auto& e : c.events) {
      const auto at = t0 + e.at;
      Action got = Action::None;
      switch (e.kind) {
        case Kind::Unresponsive:
          got = recovery.on_unresponsive(at);
          break;
        case Kind::Responsive:
          got = recovery.on_responsive();
          break;
        case Kind::Wait:
          got = recovery.on_answer(shell::HangAnswer::Wait, at);
          break;
        case Kind::End:
          got = recovery.on_answer(shell::HangAnswer::End, at);
          break;
        case Kind::Time:
          got = recovery.on_time(at, c.engine);
          break;
      }
      EXPECT_EQ(static_cast<int>(got), static_cast<int>(e.expected)) << c.what << ", event " << n;
      if (e.kind == Kind::Time && e.expected == Action::None) {
        // The policy's next due time never lies before a moment it had
        // nothing to decide: the clock check comes when it is due.
        const auto due = recovery.next_due(c.engine);
        if (due) {
          EXPECT_GT(*due, at) << c.what << ", event " << n;
        }
      }
      ++n;
    }
  }
}

TEST(PageRecovery, AGoneProcessEndsTheHang) {
  const auto t0 = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  PageRecovery recovery;
  EXPECT_EQ(recovery.on_unresponsive(t0), PageRecovery::HangAction::Ask);
  (void)recovery.on_gone(t0 + seconds(2));
  EXPECT_FALSE(recovery.asking());
  EXPECT_FALSE(recovery.next_due(shell::HangReports{}));
  EXPECT_EQ(recovery.on_answer(shell::HangAnswer::End, t0 + seconds(3)),
            PageRecovery::HangAction::None)
      << "an answer about a page that is gone ends nothing";
  EXPECT_EQ(recovery.on_unresponsive(t0 + seconds(4)), PageRecovery::HangAction::Ask);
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

TEST_F(MainWindowRecovery, AHungPageIsAskedAboutAndEndedOnTheUsersWord) {
  auto now = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  std::optional<shell::HangQuestion> asked;
  int ended_before_answer = -1;
  run([&](auto& view) {
    auto handler = page_recovery_handler(*app, "main", page, "Quorila", [&] { return now; });
    handler(shell::PageProcessEvent::Unresponsive);
    handler(shell::PageProcessEvent::Unresponsive);
    EXPECT_EQ(view.hang_questions, 1) << "one question for one hang";
    asked = view.hang_question;
    // Time passes short of the limit: nothing is ended.
    now += PageRecovery::kUnansweredLimit - seconds(1);
    for (auto& check : platform.delayed) check.second();
    ended_before_answer = view.terminations;
    ASSERT_TRUE(view.answer_hang);
    view.answer_hang(shell::HangAnswer::End);
  });
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->text.find("Quorila"), std::string::npos) << asked->text;
  EXPECT_EQ(asked->wait_label, "Wait");
  EXPECT_EQ(asked->end_label, "End page");
  EXPECT_EQ(ended_before_answer, 0);
  EXPECT_EQ(platform.records[0].webview->terminations, 1);
  EXPECT_FALSE(platform.records[0].webview->hang_question) << "the question went with the page";
}

TEST_F(MainWindowRecovery, APageThatAnswersAgainLosesItsQuestionAndIsKept) {
  auto now = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  run([&](auto& view) {
    auto handler = page_recovery_handler(*app, "main", page, "Quorila", [&] { return now; });
    handler(shell::PageProcessEvent::Unresponsive);
    ASSERT_TRUE(view.hang_question);
    handler(shell::PageProcessEvent::Responsive);
    EXPECT_FALSE(view.hang_question);
    now += std::chrono::hours(1);
    for (auto& check : platform.delayed) check.second();
  });
  EXPECT_EQ(platform.records[0].webview->terminations, 0);
  EXPECT_EQ(platform.records[0].webview->url, "https://service.example/inbox");
}

// An engine that never says a hung page answers again, only repeats its
// report while the hang lasts (every 15 s): the question stays while the
// reports come, and goes by itself once they stop.
TEST_F(MainWindowRecovery, OnARepeatingEngineTheQuestionFollowsTheReports) {
  auto now = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  bool asked_while_reporting = false;
  bool asked_after_silence = true;
  run([&](auto& view) {
    view.hangs = shell::HangReports{false, seconds(15)};
    auto handler = page_recovery_handler(*app, "main", page, "Quorila", [&] { return now; });
    handler(shell::PageProcessEvent::Unresponsive);
    for (int i = 0; i < 4; ++i) {
      // Each report leaves one check on the clock, due after the next report.
      ASSERT_GT(platform.delayed.back().first, seconds(15));
      now += seconds(15);
      handler(shell::PageProcessEvent::Unresponsive);
    }
    asked_while_reporting = view.hang_question.has_value();
    // Silence: the check due next finds the page back.
    now += platform.delayed.back().first;
    platform.delayed.back().second();
    asked_after_silence = view.hang_question.has_value();
  });
  EXPECT_TRUE(asked_while_reporting);
  EXPECT_FALSE(asked_after_silence);
  EXPECT_EQ(platform.records[0].webview->terminations, 0);
}

TEST_F(MainWindowRecovery, AWatchThatOutlivesItsWindowDoesNothing) {
  bool ran = false;
  run(
      [&](auto& view) {
        view.options.on_page_process(shell::PageProcessEvent::Unresponsive);
        ASSERT_EQ(platform.delayed.size(), 1u);
        ASSERT_TRUE(view.answer_hang);
        // The watch comes due just after the user closed the window.
        platform.actions.push_back([&] {
          auto closed = std::move(platform.records[0].on_closed);
          closed();
          platform.delayed[0].second();
          view.answer_hang(shell::HangAnswer::End);
          ran = true;
        });
      },
      false);
  EXPECT_TRUE(ran);
  EXPECT_EQ(platform.records[0].webview->terminations, 0);
}

}  // namespace
}  // namespace quorila::main
