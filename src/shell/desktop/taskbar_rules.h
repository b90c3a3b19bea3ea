// When the taskbar button or launcher icon shows what: the unread count of
// the service's own pages, a call for attention when a notification comes
// while the window is in the background (until it is activated), and the
// downloads' progress. Nothing is shown until there is something to show,
// and each change reaches the taskbar once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/desktop/desktop_events.h"
#include "shell/desktop/download_progress.h"
#include "shell/desktop/taskbar.h"
#include "shell/desktop/unread_count.h"

namespace quorila::shell::desktop {

class TaskbarRules {
 public:
  // How long the bar of a batch of downloads that ended with a failure
  // stays (in the failed state) before it goes.
  static constexpr std::chrono::seconds kFailureShown{5};
  // At most kCountBurst new counts reach the taskbar in each kCountPace; a
  // page that rewrites its title in a loop gets no more than this pace
  // (the latest count is shown when the time is over).
  static constexpr int kCountBurst = 8;
  static constexpr std::chrono::seconds kCountPace{1};

  // `counts`: whether the page at the committed top-level address may show
  // an unread count (only the service's own pages do).
  explicit TaskbarRules(std::function<bool(const std::string& committed_url)> counts);

  // Takes one event and tells `taskbar` what changes.
  void take(const DesktopEvent& event, Taskbar& taskbar);

  // Set after a batch of downloads ended with a failure: the caller calls
  // failure_shown with this ticket once kFailureShown has passed.
  std::optional<std::uint64_t> take_failure_ticket();
  void failure_shown(std::uint64_t ticket, Taskbar& taskbar);

  // The count the taskbar was last told.
  const std::optional<UnreadCount>& count() const { return count_; }

 private:
  void show_progress(std::optional<Progress> progress, Taskbar& taskbar);

  std::function<bool(const std::string&)> counts_;
  std::optional<UnreadCount> count_;
  bool active_ = false;
  bool attention_ = false;
  DownloadBatch downloads_;
  std::optional<Progress> progress_;
  std::uint64_t failure_ticket_ = 0;
  std::optional<std::uint64_t> pending_ticket_;
};

}  // namespace quorila::shell::desktop
