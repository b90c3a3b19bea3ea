// The real start-up hook's window and its taskbar button: what the engine
// reports for the desktop reaches the button only through the rules.
#include "main/taskbar_link.h"

#include <gtest/gtest.h>

#include "../shell/fake_platform.h"
#include "main/startup.h"
#include "main/startup_hook.h"
#include "shell/desktop/taskbar_rules.h"

namespace quorila::main {
namespace {

namespace desktop = shell::desktop;
using Calls = std::vector<std::string>;

class MainWindowTaskbar : public ::testing::Test {
 protected:
  // Runs the program; `events` get the window's desktop-event handler and
  // the service's address.
  void run(std::function<void(const std::function<void(const desktop::DesktopEvent&)>&,
                              const std::string& service)>
               events) {
    auto builder = assemble();
    builder.set_startup_hook([&](shell::App& a) -> Result<void> {
      if (auto made = startup_hook(a); !made) return made;
      const auto& handler = platform.records.at(0).webview->options.on_desktop_event;
      if (!handler) return make_error("the main window reports no desktop events");
      events(handler, a.context().config.app.windows.front().url.external->href());
      return {};
    });
    platform.close_window_later(0);
    auto context = make_default_context();
    ASSERT_TRUE(context);
    ASSERT_TRUE(std::move(builder).run_on(platform, std::move(context).value()));
  }
  Calls calls() const { return platform.records.at(0).taskbar->calls; }
  // Runs the delayed tasks, and those they post, as their time comes.
  void run_delayed() {
    for (std::size_t i = 0; i < platform.delayed.size(); ++i) {
      auto task = std::move(platform.delayed[i].second);
      task();
    }
    platform.delayed.clear();
  }

  shell::testing::FakePlatform platform;
};

TEST_F(MainWindowTaskbar, OnlyTheServicesCommittedPagesShowACount) {
  run([&](const auto& report, const std::string& service) {
    const std::string local = assets::LocalOrigin::for_this_platform(false).root();
    report(desktop::TitleChanged{"(9) Connecting", local});
    report(desktop::TitleChanged{"(2) Elsewhere", "https://elsewhere.example/"});
    report(desktop::TitleChanged{"(2) Elsewhere", "blob:" + service + "0a1b"});
    report(desktop::TitleChanged{"(3) Inbox", service + "inbox"});
    report(desktop::TitleChanged{"Inbox", service + "inbox"});
    run_delayed();
  });
  EXPECT_EQ(calls(), (Calls{"count 3", "count none"}));
}

// A page that rewrites its title in a loop makes the count change as often
// as it likes: each change would be a signal to every reader on the
// session bus, or a new overlay picture for the taskbar. A few changes
// reach the taskbar at once, then only the latest once the time is over.
TEST_F(MainWindowTaskbar, ACountChangingInALoopReachesTheTaskbarAtItsPace) {
  Calls expected;
  for (int i = 0; i < desktop::TaskbarRules::kCountBurst; ++i) {
    expected.push_back("count " + std::to_string(i % 2 + 1));
  }
  run([&](const auto& report, const std::string& service) {
    for (int i = 0; i < 1000; ++i) {
      report(desktop::TitleChanged{"(" + std::to_string(i % 2 + 1) + ") Inbox", service});
    }
    EXPECT_EQ(calls(), expected);
    // One time runs for the pace, however many changes came: a time of
    // its own for each would let a burst through as each ends.
    EXPECT_EQ(platform.delayed.size(), 1u);
    report(desktop::TitleChanged{"(7) Inbox", service});
    run_delayed();
    // The pace holds on: the next loop, after the time is over, gets a
    // burst again and then its latest count once more time is over.
    expected.push_back("count 7");
    EXPECT_EQ(calls(), expected);
    for (int i = 0; i < 1001; ++i) {
      report(desktop::TitleChanged{"(" + std::to_string(i % 2 + 3) + ") Inbox", service});
    }
    for (int i = 0; i < desktop::TaskbarRules::kCountBurst; ++i) {
      expected.push_back("count " + std::to_string(i % 2 + 3));
    }
    EXPECT_EQ(calls(), expected);
    run_delayed();
  });
  expected.push_back("count 3");
  EXPECT_EQ(calls(), expected);
}

// Only changes of the count use up the burst: a page that rewrites its title
// with the same count leaves the next change to reach the taskbar at once.
TEST_F(MainWindowTaskbar, TitlesThatKeepTheCountLeaveTheBurstWhole) {
  run([&](const auto& report, const std::string& service) {
    for (int i = 0; i < 1000; ++i) {
      report(desktop::TitleChanged{"(1) Inbox " + std::to_string(i), service});
    }
    report(desktop::TitleChanged{"(5) Inbox", service});
    EXPECT_EQ(calls(), (Calls{"count 1", "count 5"}));
    run_delayed();
  });
  EXPECT_EQ(calls(), (Calls{"count 1", "count 5"}));
}

TEST_F(MainWindowTaskbar, AFailedDownloadsBarGoesAfterItsTime) {
  run([&](const auto& report, const std::string&) {
    report(desktop::DownloadUpdate{1, 10, 100, desktop::DownloadUpdate::State::Running});
    report(desktop::DownloadUpdate{1, 10, 100, desktop::DownloadUpdate::State::Failed});
    ASSERT_EQ(platform.delayed.size(), 1u);
    EXPECT_EQ(platform.delayed[0].first, desktop::TaskbarRules::kFailureShown);
    platform.delayed[0].second();
  });
  EXPECT_EQ(calls(), (Calls{"progress 10", "progress 10 failed", "progress none"}));
}

}  // namespace
}  // namespace quorila::main
