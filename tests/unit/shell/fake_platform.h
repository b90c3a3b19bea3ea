// An in-process window system for tests of what sits on the shell: windows
// are records, the event loop runs the ready callback and then the queued
// actions until quit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace quorila::shell::testing {

class FakePlatform final : public Platform {
 public:
  // A web view that records what the shell set up and what it was asked to do.
  class FakeWebView final : public WebView {
   public:
    explicit FakeWebView(WebViewOptions options) : options(std::move(options)) {
      url = this->options.start_url;
    }
    void navigate(const std::string& target) override { url = target; }
    void execute_script(const std::string& source) override { scripts_run.push_back(source); }
    std::string current_url() const override { return url; }
    void terminate_page_process() override { ++terminations; }
    HangReports hang_reports() const override { return hangs; }
    void ask_about_hang(HangQuestion question, std::function<void(HangAnswer)> answered) override {
      hang_question = std::move(question);
      answer_hang = std::move(answered);
      ++hang_questions;
    }
    void withdraw_hang_question() override {
      hang_question.reset();
      answer_hang = nullptr;
    }

    WebViewOptions options;
    std::string url;
    std::vector<std::string> scripts_run;
    int terminations = 0;
    HangReports hangs;                          // an engine that reports both directions
    std::optional<HangQuestion> hang_question;  // shown now
    std::function<void(HangAnswer)> answer_hang;
    int hang_questions = 0;  // how often one was shown
  };

  // The window's taskbar button, as calls in order ("count 3", "count none",
  // "progress 40", "progress indeterminate failed", "progress none",
  // "attention on", "attention off").
  class RecordingTaskbar final : public desktop::Taskbar {
   public:
    void show_count(const std::optional<desktop::UnreadCount>& count) override {
      calls.push_back("count " + (count ? count->label() : std::string("none")));
    }
    void show_progress(const std::optional<desktop::Progress>& progress) override {
      std::string call = "progress ";
      if (!progress) {
        call += "none";
      } else {
        call += progress->percent ? std::to_string(*progress->percent) : "indeterminate";
        if (progress->failed) call += " failed";
      }
      calls.push_back(call);
    }
    void ask_attention(bool on) override { calls.push_back(on ? "attention on" : "attention off"); }
    std::vector<std::string> calls;
  };

  struct Record {
    config::WindowEntry entry;
    bool has_icon = false;
    bool open = true;
    std::function<void()> on_closed;
    std::shared_ptr<FakeWebView> webview;
    std::shared_ptr<RecordingTaskbar> taskbar = std::make_shared<RecordingTaskbar>();
  };

  class FakeWindow final : public NativeWindow {
   public:
    FakeWindow(FakePlatform& platform, std::size_t index) : platform_(platform), index_(index) {}
    ~FakeWindow() override { platform_.records[index_].open = false; }
    WebView* webview() override { return platform_.records[index_].webview.get(); }
    desktop::Taskbar* taskbar() override { return platform_.records[index_].taskbar.get(); }

   private:
    FakePlatform& platform_;
    std::size_t index_;
  };

  Result<void> start(const std::string& app_identifier) override {
    started = true;
    started_as = app_identifier;
    if (start_error) return *start_error;
    return {};
  }

  Result<std::unique_ptr<NativeWindow>> create_window(WindowRequest request) override {
    if (create_error) return *create_error;
    std::shared_ptr<FakeWebView> view;
    if (request.webview) view = std::make_shared<FakeWebView>(std::move(*request.webview));
    records.push_back({request.entry, request.icon.has_value(), true, std::move(request.on_closed),
                       std::move(view)});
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
  void post_to_main(std::function<void()> task) override { actions.push_back(std::move(task)); }
  void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override {
    delayed.push_back({delay, std::move(task)});
  }

  // A request of the host's own, recorded. run() answers `probe_answer`,
  // or with `probe_hangs` waits until cancelled; a cancelled probe fails.
  struct ProbeRecord {
    HttpProbeRequest request;
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    bool ran = false;
  };
  class FakeHttpProbe final : public HttpProbe {
   public:
    FakeHttpProbe(std::shared_ptr<ProbeRecord> record, Result<int> answer, bool hangs)
        : record_(std::move(record)), answer_(std::move(answer)), hangs_(hangs) {}
    Result<int> run() override {
      std::unique_lock lock(record_->mutex);
      record_->ran = true;
      record_->changed.notify_all();
      if (hangs_) {
        record_->changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return record_->cancelled; });
      }
      if (record_->cancelled) return make_error("cancelled");
      return answer_;
    }
    void cancel() override {
      std::lock_guard lock(record_->mutex);
      record_->cancelled = true;
      record_->changed.notify_all();
    }

   private:
    std::shared_ptr<ProbeRecord> record_;
    Result<int> answer_;
    bool hangs_;
  };
  std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request) override {
    auto record = std::make_shared<ProbeRecord>();
    record->request = std::move(request);
    probes.push_back(record);
    return std::make_unique<FakeHttpProbe>(record, probe_answer, probe_hangs);
  }

  // What a user does while the loop runs: close the window with this index.
  void close_window_later(std::size_t index) {
    actions.push_back([this, index] {
      auto closed = std::move(records[index].on_closed);
      if (closed) closed();
    });
  }

  std::vector<Record> records;
  std::deque<std::function<void()>> actions;
  // Delayed tasks, kept until a test runs them.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
  std::vector<std::shared_ptr<ProbeRecord>> probes;
  Result<int> probe_answer = 200;
  bool probe_hangs = false;
  std::optional<Error> start_error;
  std::optional<Error> create_error;
  bool started = false;
  std::string started_as;  // the application identifier given to start()
  bool running = false;
  bool ran_to_end = false;
};

}  // namespace quorila::shell::testing
