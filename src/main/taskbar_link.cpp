#include "main/taskbar_link.h"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "main/guards.h"
#include "shell/desktop/taskbar_rules.h"

namespace quorila::main {

namespace desktop = shell::desktop;

namespace {

// Where a window has no taskbar yet (events while it is being made, such
// as its first activation): the rules still learn the window's state.
class NoTaskbar final : public desktop::Taskbar {
 public:
  void show_count(const std::optional<desktop::UnreadCount>&) override {}
  void show_progress(const std::optional<desktop::Progress>&) override {}
  void ask_attention(bool) override {}
};

}  // namespace

std::function<void(const desktop::DesktopEvent&)> taskbar_handler(shell::App& app,
                                                                  std::string label,
                                                                  web::Url service) {
  // The pages that may show a count are those that may ask for web
  // permissions: the committed top-level address on the service's host.
  auto rules = std::make_shared<desktop::TaskbarRules>(
      [service = std::move(service)](const std::string& committed) {
        return may_ask_permissions(committed, service);
      });
  // Each new count takes one of the pace's few; once none is left, later
  // titles wait, and only the last of them is taken when the time is over.
  struct CountPace {
    int left = desktop::TaskbarRules::kCountBurst;
    bool timing = false;
    std::optional<desktop::TitleChanged> waiting;
  };
  auto pace = std::make_shared<CountPace>();
  auto take = std::make_shared<std::function<void(const desktop::DesktopEvent&)>>();
  *take = [&app, label = std::move(label), rules, pace,
           weak_take = std::weak_ptr<std::function<void(const desktop::DesktopEvent&)>>(take)](
              const desktop::DesktopEvent& event) {
    const auto* title = std::get_if<desktop::TitleChanged>(&event);
    if (title && pace->left == 0) {
      pace->waiting = *title;
      return;
    }
    NoTaskbar none;
    desktop::Taskbar* taskbar = app.taskbar_of(label);
    const auto count_before = rules->count();
    rules->take(event, taskbar ? *taskbar : none);
    if (title && rules->count() != count_before) {
      --pace->left;
      if (!pace->timing) {
        pace->timing = true;
        app.post_delayed(desktop::TaskbarRules::kCountPace, [pace, weak_take] {
          pace->timing = false;
          pace->left = desktop::TaskbarRules::kCountBurst;
          auto waiting = std::exchange(pace->waiting, std::nullopt);
          if (const auto take = weak_take.lock(); take && waiting) (*take)(*waiting);
        });
      }
    }
    if (const auto ticket = rules->take_failure_ticket()) {
      app.post_delayed(desktop::TaskbarRules::kFailureShown, [&app, label, rules, t = *ticket] {
        if (desktop::Taskbar* bar = app.taskbar_of(label)) rules->failure_shown(t, *bar);
      });
    }
  };
  return [take](const desktop::DesktopEvent& event) { (*take)(event); };
}

}  // namespace quorila::main
