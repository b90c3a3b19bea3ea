#include "shell/desktop/taskbar_rules.h"

#include <type_traits>
#include <utility>

namespace quorila::shell::desktop {

TaskbarRules::TaskbarRules(std::function<bool(const std::string&)> counts)
    : counts_(std::move(counts)) {}

void TaskbarRules::take(const DesktopEvent& event, Taskbar& taskbar) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TitleChanged>) {
          std::optional<UnreadCount> count;
          if (counts_ && counts_(e.committed_url)) count = unread_count_in_title(e.title);
          if (count != count_) {
            count_ = count;
            taskbar.show_count(count_);
          }
        } else if constexpr (std::is_same_v<E, NotificationShown>) {
          // A notification the user is looking at the window for needs no
          // call; the window's own state says whether that is so.
          if (!active_ && !attention_) {
            attention_ = true;
            taskbar.ask_attention(true);
          }
        } else if constexpr (std::is_same_v<E, WindowActivation>) {
          active_ = e.active;
          if (active_ && attention_) {
            attention_ = false;
            taskbar.ask_attention(false);
          }
        } else {
          const bool was_running = progress_.has_value() || downloads_.progress().has_value();
          downloads_.update(e);
          auto now = downloads_.progress();
          if (!now && was_running && downloads_.ended_with_failure() && progress_) {
            // The batch is over, but its failure stays in sight a while.
            Progress failed = *progress_;
            failed.failed = true;
            pending_ticket_ = ++failure_ticket_;
            show_progress(failed, taskbar);
            return;
          }
          if (now) ++failure_ticket_;  // a new batch: an earlier failure's time is over
          show_progress(now, taskbar);
        }
      },
      event);
}

std::optional<std::uint64_t> TaskbarRules::take_failure_ticket() {
  return std::exchange(pending_ticket_, std::nullopt);
}

void TaskbarRules::failure_shown(std::uint64_t ticket, Taskbar& taskbar) {
  if (ticket != failure_ticket_ || downloads_.progress()) return;
  show_progress(std::nullopt, taskbar);
}

void TaskbarRules::show_progress(std::optional<Progress> progress, Taskbar& taskbar) {
  if (progress == progress_) return;
  progress_ = progress;
  taskbar.show_progress(progress_);
}

}  // namespace quorila::shell::desktop
