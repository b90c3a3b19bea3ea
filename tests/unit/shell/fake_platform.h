// An in-process window system for tests of what sits on the shell: windows
// are records, the event loop runs the ready callback and then the queued
// actions until quit.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace quorila::shell::testing {

class FakePlatform final : public Platform {
 public:
  struct Record {
    config::WindowEntry entry;
    bool has_icon = false;
    bool open = true;
    std::function<void()> on_closed;
  };

  class FakeWindow final : public NativeWindow {
   public:
    FakeWindow(FakePlatform& platform, std::size_t index) : platform_(platform), index_(index) {}
    ~FakeWindow() override { platform_.records[index_].open = false; }

   private:
    FakePlatform& platform_;
    std::size_t index_;
  };

  Result<void> start() override {
    started = true;
    if (start_error) return *start_error;
    return {};
  }

  Result<std::unique_ptr<NativeWindow>> create_window(WindowSpec spec) override {
    if (create_error) return *create_error;
    records.push_back({spec.entry, spec.icon.has_value(), true, std::move(spec.on_closed)});
    return std::unique_ptr<NativeWindow>(std::make_unique<FakeWindow>(*this, records.size() - 1));
  }

  void run(std::function<void()> on_ready) override {
    running = true;
    on_ready();
    while (running && !actions.empty()) {
      auto action = std::move(actions.front());
      actions.pop_front();
      action();
    }
    ran_to_end = !running;
    running = false;
  }

  void quit() override { running = false; }

  // What a user does while the loop runs: close the window with this index.
  void close_window_later(std::size_t index) {
    actions.push_back([this, index] {
      auto closed = std::move(records[index].on_closed);
      if (closed) closed();
    });
  }

  std::vector<Record> records;
  std::deque<std::function<void()>> actions;
  std::optional<Error> start_error;
  std::optional<Error> create_error;
  bool started = false;
  bool running = false;
  bool ran_to_end = false;
};

}  // namespace quorila::shell::testing
