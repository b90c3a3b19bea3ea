#include "main/page_recovery.h"

#include <memory>
#include <utility>

namespace quorila::main {

shell::HangQuestion hang_question(const std::string& product_name) {
  return shell::HangQuestion{
      product_name +
          " is not responding. You can wait for the page, or end it and load it "
          "again; what you have not saved on it may be lost.",
      "Wait", "End page"};
}

PageRecovery::Step PageRecovery::on_gone(Clock::time_point now) {
  clear_hang();
  while (!failures_.empty() && now - failures_.front() >= kFailureWindow) failures_.pop_front();
  failures_.push_back(now);
  return failures_.size() >= kMaxFailures ? Step::Halt : Step::Reload;
}

PageRecovery::HangAction PageRecovery::on_unresponsive(Clock::time_point now) {
  last_report_ = now;
  if (hang_ != Hang::None) return HangAction::None;
  hang_ = Hang::Asking;
  since_ = now;
  return HangAction::Ask;
}

PageRecovery::HangAction PageRecovery::on_responsive() {
  const bool was_asking = hang_ == Hang::Asking;
  clear_hang();
  return was_asking ? HangAction::Withdraw : HangAction::None;
}

PageRecovery::HangAction PageRecovery::on_answer(shell::HangAnswer answer, Clock::time_point now) {
  if (hang_ != Hang::Asking) return HangAction::None;  // answered after it went away
  if (answer == shell::HangAnswer::End) {
    clear_hang();
    return HangAction::End;
  }
  hang_ = Hang::Waiting;
  since_ = now;
  return HangAction::None;
}

PageRecovery::HangAction PageRecovery::on_time(Clock::time_point now,
                                               const shell::HangReports& engine) {
  if (hang_ == Hang::None) return HangAction::None;
  if (!engine.reports_recovery && now - last_report_ >= quiet_time(engine)) return on_responsive();
  if (hang_ == Hang::Asking && now - since_ >= kUnansweredLimit) {
    clear_hang();
    return HangAction::End;
  }
  if (hang_ == Hang::Waiting && now - since_ >= kAskAgainAfter) {
    hang_ = Hang::Asking;
    since_ = now;
    return HangAction::Ask;
  }
  return HangAction::None;
}

std::optional<PageRecovery::Clock::time_point> PageRecovery::next_due(
    const shell::HangReports& engine) const {
  if (hang_ == Hang::None) return std::nullopt;
  Clock::time_point due = since_ + (hang_ == Hang::Asking ? Clock::duration(kUnansweredLimit)
                                                          : Clock::duration(kAskAgainAfter));
  if (!engine.reports_recovery) due = std::min(due, last_report_ + quiet_time(engine));
  return due;
}

std::string recovery_address(const std::string& connecting_page, PageRecovery::Step step) {
  return step == PageRecovery::Step::Halt ? connecting_page + "#halted" : connecting_page;
}

namespace {

// The handler's state, shared with the checks it leaves on the clock.
struct Recovery {
  shell::App& app;
  std::string label;
  std::string page;
  shell::HangQuestion question;
  std::function<PageRecovery::Clock::time_point()> now;
  PageRecovery policy;
  std::uint64_t check = 0;  // the number of the check that counts

  void act(shell::WebView& view, PageRecovery::HangAction action,
           const std::shared_ptr<Recovery>& self) {
    switch (action) {
      case PageRecovery::HangAction::None:
        break;
      case PageRecovery::HangAction::Ask: {
        std::weak_ptr<Recovery> weak = self;
        view.ask_about_hang(question, [weak](shell::HangAnswer answer) {
          const auto alive = weak.lock();
          auto* v = alive ? alive->app.webview_of(alive->label) : nullptr;
          if (v) alive->act(*v, alive->policy.on_answer(answer, alive->now()), alive);
        });
        break;
      }
      case PageRecovery::HangAction::Withdraw:
        view.withdraw_hang_question();
        break;
      case PageRecovery::HangAction::End:
        view.withdraw_hang_question();
        view.terminate_page_process();  // reported Gone, which brings the page back
        break;
    }
    schedule(view, self);
  }

  // One check on the clock at a time: for the policy's next decision.
  void schedule(shell::WebView& view, const std::shared_ptr<Recovery>& self) {
    const auto due = policy.next_due(view.hang_reports());
    const std::uint64_t ticket = ++check;
    if (!due) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(PageRecovery::Clock::duration::zero(), *due - now()));
    std::weak_ptr<Recovery> weak = self;
    app.post_delayed(wait, [weak, ticket] {
      const auto alive = weak.lock();
      if (!alive || alive->check != ticket) return;
      auto* v = alive->app.webview_of(alive->label);
      if (!v) return;
      alive->act(*v, alive->policy.on_time(alive->now(), v->hang_reports()), alive);
    });
  }
};

}  // namespace

std::function<void(shell::PageProcessEvent)> page_recovery_handler(
    shell::App& app, std::string label, std::string connecting_page, std::string product_name,
    std::function<PageRecovery::Clock::time_point()> now) {
  auto recovery = std::make_shared<Recovery>(
      Recovery{app, std::move(label), std::move(connecting_page), hang_question(product_name),
               std::move(now), PageRecovery{}, 0});
  return [recovery](shell::PageProcessEvent event) {
    auto* view = recovery->app.webview_of(recovery->label);
    if (!view) return;
    switch (event) {
      case shell::PageProcessEvent::Gone: {
        const auto step = recovery->policy.on_gone(recovery->now());
        view->withdraw_hang_question();
        ++recovery->check;  // nothing left to check
        view->navigate(recovery_address(recovery->page, step));
        return;
      }
      case shell::PageProcessEvent::Responsive:
        recovery->act(*view, recovery->policy.on_responsive(), recovery);
        return;
      case shell::PageProcessEvent::Unresponsive:
        recovery->act(*view, recovery->policy.on_unresponsive(recovery->now()), recovery);
        return;
    }
  };
}

}  // namespace quorila::main
