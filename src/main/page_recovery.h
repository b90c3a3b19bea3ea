// How the main window gets its page back when the engine's page process
// dies or hangs. A process that dies: the window goes back to the connecting
// page, which returns to the service as soon as the service answers, as at
// start-up; the third failure within a minute leaves the connecting page
// waiting for the user's "Try again". A page that hangs is never ended
// behind the user's back: the window asks whether to wait or to end it, the
// question goes away by itself when the page answers again, and only the
// user's word (or a question left unanswered for long) ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/webview.h"

namespace quorila::main {

// The question about a hung page, in the product's name.
shell::HangQuestion hang_question(const std::string& product_name);

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxFailures = 3;
  static constexpr std::chrono::seconds kFailureWindow{60};
  // How long the question may stay unanswered before the page is ended
  // without the user's word. Two minutes: the question is in plain sight,
  // so a user at the window has answered it long before; one who has gone
  // away comes back either to a page that recovered or to the service
  // again, instead of a frozen window that would keep a processor busy.
  static constexpr std::chrono::seconds kUnansweredLimit{120};
  // After "Wait", how long the page may go on hanging before it is asked
  // about again.
  static constexpr std::chrono::seconds kAskAgainAfter{30};

  enum class Step {
    Reload,  // show the connecting page, which probes and moves on
    Halt,    // show the connecting page waiting for the user
  };

  // What the window is to do about a hang.
  enum class HangAction {
    None,
    Ask,       // show the question
    Withdraw,  // the page answers again: take the question away
    End,       // end the page's process (the question goes with it)
  };

  // The page process has gone at `now`.
  Step on_gone(Clock::time_point now);

  // The engine reports the page hung at `now`; engines that never say when
  // a page answers again repeat this while the hang lasts.
  HangAction on_unresponsive(Clock::time_point now);
  // The engine reports that the page answers again.
  HangAction on_responsive();
  // The user answered the question at `now`.
  HangAction on_answer(shell::HangAnswer answer, Clock::time_point now);
  // Time has passed: on an engine that only repeats its reports, reports
  // that stopped mean the page is back; an unanswered question runs out;
  // a page the user waited for is asked about again.
  HangAction on_time(Clock::time_point now, const shell::HangReports& engine);
  // When on_time has something to decide next, while a hang lasts.
  std::optional<Clock::time_point> next_due(const shell::HangReports& engine) const;

  bool asking() const { return hang_ == Hang::Asking; }

  // How long an engine that only repeats its reports must stay silent for
  // a hung page to count as answering again: two of its intervals, so that
  // one late report never ends a hang.
  static Clock::duration quiet_time(const shell::HangReports& engine) { return 2 * engine.repeat; }

 private:
  enum class Hang { None, Asking, Waiting };
  void clear_hang() { hang_ = Hang::None; }

  std::deque<Clock::time_point> failures_;
  Hang hang_ = Hang::None;
  Clock::time_point last_report_{};
  Clock::time_point since_{};  // when the question was shown, or "Wait" chosen
};

// The address the main window goes back to: the connecting page, or for a
// halt the same page opened at "#halted".
std::string recovery_address(const std::string& connecting_page, PageRecovery::Step step);

// The main window's page-process handler. It finds the window by `label`
// when it acts, so it never outlives it. `now` is the clock (tests give
// their own).
std::function<void(shell::PageProcessEvent)> page_recovery_handler(
    shell::App& app, std::string label, std::string connecting_page, std::string product_name,
    std::function<PageRecovery::Clock::time_point()> now = &PageRecovery::Clock::now);

}  // namespace quorila::main
