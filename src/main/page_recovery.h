// How the main window gets its page back when the engine's page process
// dies or hangs: it goes back to the connecting page, which returns to the
// service as soon as the service answers, as at start-up. A process that
// keeps dying is not restarted in a loop: the third failure within a minute
// leaves the connecting page waiting for the user's "Try again".
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "shell/app.h"
#include "shell/webview.h"

namespace quorila::main {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxFailures = 3;
  static constexpr std::chrono::seconds kFailureWindow{60};
  // How long a page may go without answering before its process is ended.
  static constexpr std::chrono::seconds kUnresponsiveLimit{10};

  enum class Step {
    Reload,  // show the connecting page, which probes and moves on
    Halt,    // show the connecting page waiting for the user
  };

  // The page process has gone at `now`.
  Step on_gone(Clock::time_point now);

  // The page stopped answering at `now`, or still does: engines that never
  // say when a page answers again repeat this report while the hang lasts.
  // Returns the number of a watch to check after kUnresponsiveLimit, or 0
  // when a watch is already running.
  std::uint64_t on_unresponsive(Clock::time_point now);
  void on_responsive() { watching_ = 0; }
  // The watch `ticket` has run its time, at `now`: whether the page still
  // hangs, so that its process is to be ended. With an engine that reports
  // recovery, it hangs until the engine says otherwise; with one that only
  // repeats its report, while reports still arrive (the last one younger
  // than two of the engine's intervals). A watch that finds the page back
  // ends, and the next report starts another.
  bool still_hanging(std::uint64_t ticket, Clock::time_point now, const shell::HangReports& engine);

 private:
  std::deque<Clock::time_point> failures_;
  std::uint64_t watching_ = 0;
  std::uint64_t tickets_ = 0;
  Clock::time_point last_report_{};
};

// The address the main window goes back to: the connecting page, or for a
// halt the same page opened at "#halted".
std::string recovery_address(const std::string& connecting_page, PageRecovery::Step step);

// The main window's page-process handler. It finds the window by `label`
// when it acts, so it never outlives it. `now` is the clock (tests give
// their own).
std::function<void(shell::PageProcessEvent)> page_recovery_handler(
    shell::App& app, std::string label, std::string connecting_page,
    std::function<PageRecovery::Clock::time_point()> now = &PageRecovery::Clock::now);

}  // namespace quorila::main
