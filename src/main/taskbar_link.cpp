#include "main/taskbar_link.h"

#include <memory>
#include <utility>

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
  return [&app, label = std::move(label), rules](const desktop::DesktopEvent& event) {
    NoTaskbar none;
    desktop::Taskbar* taskbar = app.taskbar_of(label);
    rules->take(event, taskbar ? *taskbar : none);
    if (const auto ticket = rules->take_failure_ticket()) {
      app.post_delayed(desktop::TaskbarRules::kFailureShown, [&app, label, rules, t = *ticket] {
        if (desktop::Taskbar* bar = app.taskbar_of(label)) rules->failure_shown(t, *bar);
      });
    }
  };
}

}  // namespace quorila::main
