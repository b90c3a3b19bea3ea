// When the taskbar button shows the unread count, asks for attention and
// shows the downloads' progress.
#include "shell/desktop/taskbar_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"

namespace quorila::shell::desktop {
namespace {

using State = DownloadUpdate::State;
using Calls = std::vector<std::string>;

constexpr const char* kService = "https://service.example/inbox";
constexpr const char* kElsewhere = "data:text/html,x";

struct Rules {
  TaskbarRules rules{
      [](const std::string& url) { return url.rfind("https://service.example/", 0) == 0; }};
  testing::FakePlatform::RecordingTaskbar taskbar;
  Calls take(std::vector<DesktopEvent> events) {
    taskbar.calls.clear();
    for (const auto& e : events) rules.take(e, taskbar);
    return taskbar.calls;
  }
};

TEST(TaskbarRules, TheCountOfTheServicesOwnPages) {
  struct Case {
    const char* what;
    std::vector<DesktopEvent> events;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"a count, then none",
       {TitleChanged{"(3) Inbox", kService}, TitleChanged{"Inbox", kService}},
       {"count 3", "count none"}},
      {"each change once",
       {TitleChanged{"(3) Inbox", kService}, TitleChanged{"(3) Inbox - Re: hi", kService},
        TitleChanged{"(4) Inbox", kService}},
       {"count 3", "count 4"}},
      {"nothing until there is a count", {TitleChanged{"Inbox", kService}}, {}},
      {"another page never counts", {TitleChanged{"(5) Elsewhere", kElsewhere}}, {}},
      {"a new document of another page takes the count away",
       {TitleChanged{"(3) Inbox", kService}, TitleChanged{"", kElsewhere},
        TitleChanged{"(5) Elsewhere", kElsewhere}},
       {"count 3", "count none"}},
      {"beyond the maximum",
       {TitleChanged{"(120) Inbox", kService}, TitleChanged{"(130) Inbox", kService}},
       {"count 99+"}},
  };
  for (const auto& c : cases) {
    Rules r;
    EXPECT_EQ(r.take(c.events), c.calls) << c.what;
  }
}

TEST(TaskbarRules, AttentionForANotificationWhileTheWindowIsInTheBackground) {
  struct Case {
    const char* what;
    std::vector<DesktopEvent> events;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"in the background until activated",
       {WindowActivation{true}, WindowActivation{false}, NotificationShown{}, NotificationShown{},
        WindowActivation{true}},
       {"attention on", "attention off"}},
      {"none while the window is active",
       {WindowActivation{true}, NotificationShown{}, WindowActivation{true}},
       {}},
      {"a window that has never been active is in the background",
       {NotificationShown{}, WindowActivation{true}},
       {"attention on", "attention off"}},
      {"losing the focus again keeps the call",
       {NotificationShown{}, WindowActivation{false}},
       {"attention on"}},
      {"activation without a call changes nothing",
       {WindowActivation{true}, WindowActivation{false}, WindowActivation{true}},
       {}},
  };
  for (const auto& c : cases) {
    Rules r;
    EXPECT_EQ(r.take(c.events), c.calls) << c.what;
  }
}

TEST(TaskbarRules, DownloadProgressShowsWhileDownloadsRun) {
  Rules r;
  EXPECT_EQ(r.take({DownloadUpdate{1, 0, 1000, State::Running}}), Calls{})
      << "nothing before the first byte";
  EXPECT_EQ(r.take({DownloadUpdate{1, 1, 1000, State::Running},
                    DownloadUpdate{1, 5, 1000, State::Running},
                    DownloadUpdate{1, 500, 1000, State::Running},
                    DownloadUpdate{1, 1000, 1000, State::Finished}}),
            (Calls{"progress 1", "progress 50", "progress none"}))
      << "each percent once, hidden at the end";
  EXPECT_FALSE(r.rules.take_failure_ticket());
}

TEST(TaskbarRules, AFailedBatchStaysInSightAWhile) {
  Rules r;
  EXPECT_EQ(r.take({DownloadUpdate{1, 300, 1000, State::Running},
                    DownloadUpdate{1, 300, 1000, State::Failed}}),
            (Calls{"progress 30", "progress 30 failed"}));
  const auto ticket = r.rules.take_failure_ticket();
  ASSERT_TRUE(ticket);
  EXPECT_FALSE(r.rules.take_failure_ticket()) << "handed out once";
  r.taskbar.calls.clear();
  r.rules.failure_shown(*ticket, r.taskbar);
  EXPECT_EQ(r.taskbar.calls, Calls{"progress none"});

  // A new batch before the time is up: the old ticket changes nothing.
  r.take(
      {DownloadUpdate{2, 300, 1000, State::Running}, DownloadUpdate{2, 300, 1000, State::Failed}});
  const auto second = r.rules.take_failure_ticket();
  ASSERT_TRUE(second);
  EXPECT_EQ(r.take({DownloadUpdate{3, 100, 1000, State::Running}}), Calls{"progress 10"});
  r.taskbar.calls.clear();
  r.rules.failure_shown(*second, r.taskbar);
  EXPECT_EQ(r.taskbar.calls, Calls{}) << "the new batch's bar stays";

  // A batch that failed after another failed one: the first one's time does
  // not cut the second one's short.
  r.take({DownloadUpdate{3, 100, 1000, State::Failed}});
  const auto third = r.rules.take_failure_ticket();
  ASSERT_TRUE(third);
  r.taskbar.calls.clear();
  r.rules.failure_shown(*second, r.taskbar);
  EXPECT_EQ(r.taskbar.calls, Calls{});
  r.rules.failure_shown(*third, r.taskbar);
  EXPECT_EQ(r.taskbar.calls, Calls{"progress none"});
}

}  // namespace
}  // namespace quorila::shell::desktop
