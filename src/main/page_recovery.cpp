#include "main/page_recovery.h"

#include <memory>
#include <utility>

namespace quorila::main {

PageRecovery::Step PageRecovery::on_gone(Clock::time_point now) {
  watching_ = 0;
  while (!failures_.empty() && now - failures_.front() >= kFailureWindow) failures_.pop_front();
  failures_.push_back(now);
  return failures_.size() >= kMaxFailures ? Step::Halt : Step::Reload;
}

std::uint64_t PageRecovery::on_unresponsive(Clock::time_point now) {
  last_report_ = now;
  if (watching_ != 0) return 0;
  watching_ = ++tickets_;
  return watching_;
}

bool PageRecovery::still_hanging(std::uint64_t ticket, Clock::time_point now,
                                 const shell::HangReports& engine) {
  if (ticket == 0 || ticket != watching_) return false;
  if (engine.reports_recovery || now - last_report_ < 2 * engine.repeat) return true;
  watching_ = 0;  // the reports stopped: the page is back
  return false;
}

std::string recovery_address(const std::string& connecting_page, PageRecovery::Step step) {
  return step == PageRecovery::Step::Halt ? connecting_page + "#halted" : connecting_page;
}

std::function<void(shell::PageProcessEvent)> page_recovery_handler(
    shell::App& app, std::string label, std::string connecting_page,
    std::function<PageRecovery::Clock::time_point()> now) {
  auto recovery = std::make_shared<PageRecovery>();
  return [&app, recovery, label = std::move(label), page = std::move(connecting_page),
          now = std::move(now)](shell::PageProcessEvent event) {
    switch (event) {
      case shell::PageProcessEvent::Gone: {
        const auto step = recovery->on_gone(now());
        if (auto* view = app.webview_of(label)) view->navigate(recovery_address(page, step));
        return;
      }
      case shell::PageProcessEvent::Responsive:
        recovery->on_responsive();
        return;
      case shell::PageProcessEvent::Unresponsive: {
        const std::uint64_t ticket = recovery->on_unresponsive(now());
        if (ticket == 0) return;
        std::weak_ptr<PageRecovery> watched = recovery;
        app.post_delayed(PageRecovery::kUnresponsiveLimit, [&app, watched, ticket, label, now] {
          const auto alive = watched.lock();
          auto* view = app.webview_of(label);
          if (!alive || !view) return;
          if (alive->still_hanging(ticket, now(), view->hang_reports())) {
            view->terminate_page_process();
          }
        });
        return;
      }
    }
  };
}

}  // namespace quorila::main
