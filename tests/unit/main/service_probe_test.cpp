// The host's half of the connecting page's probe, through the real start-up
// hook on the fake window system: what the page's request to the local
// probe address gets, and when a running probe ends.
#include "main/service_probe.h"

#include <gtest/gtest.h>

#include <future>

#include "../shell/fake_platform.h"
#include "main/startup.h"
#include "main/startup_hook.h"
#include "shell/answer_once.h"

namespace quorila::main {
namespace {

using shell::testing::FakePlatform;

// What the page's request ended with: the status of the answer, or -1 when
// the request failed (the responder went unanswered).
class Outcome {
 public:
  std::shared_ptr<shell::SchemeResponder> responder() {
    return std::make_shared<Responder>(std::move(promise_));
  }
  // The answer's status, or -1 for a failed request; -2 if none came in time.
  int wait() { return response().status; }
  shell::SchemeResponse response() {
    if (future_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return shell::SchemeResponse{-2, "", {}, {}};
    }
    return future_.get();
  }

 private:
  class Responder final : public shell::SchemeResponder {
   public:
    explicit Responder(std::promise<shell::SchemeResponse> promise)
        : promise_(std::move(promise)) {}
    ~Responder() override {
      if (!done_) promise_.set_value(shell::SchemeResponse{-1, "", {}, {}});
    }
    void respond(shell::SchemeResponse response) override {
      if (done_) return;
      done_ = true;
      promise_.set_value(std::move(response));
    }

   private:
    std::promise<shell::SchemeResponse> promise_;
    bool done_ = false;
  };
  std::promise<shell::SchemeResponse> promise_;
  std::future<shell::SchemeResponse> future_ = promise_.get_future();
};

const assets::LocalOrigin local = assets::LocalOrigin::for_this_platform(false);

// Runs the program on `platform`; `act` runs inside the loop with the main
// window's view. Returns the service's address.
std::string run(FakePlatform& platform, std::function<void(FakePlatform::FakeWebView&)> act) {
  std::string service;
  auto builder = assemble();
  builder.set_startup_hook([&](shell::App& a) -> Result<void> {
    if (auto made = startup_hook(a); !made) return made;
    act(*platform.records.at(0).webview);
    return {};
  });
  platform.close_window_later(0);
  auto context = make_default_context();
  EXPECT_TRUE(context);
  if (!context) return service;
  service = context->config.app.windows.front().url.external->href();
  EXPECT_TRUE(std::move(builder).run_on(platform, std::move(context).value()));
  return service;
}

// The page's request for `path` under the local origin.
void ask(FakePlatform::FakeWebView& view, const std::string& path, Outcome& outcome) {
  const std::string url = local.origin() + path;
  const auto* entry = shell::handler_for(view.options.schemes, url);
  ASSERT_NE(entry, nullptr);
  entry->handler(shell::SchemeRequest{"GET", url, {}, {}}, outcome.responder());
}

bool cancelled(FakePlatform::ProbeRecord& record) {
  std::lock_guard lock(record.mutex);
  return record.cancelled;
}

// Waits until the worker has started `record`'s run.
bool ran(FakePlatform::ProbeRecord& record) {
  std::unique_lock lock(record.mutex);
  return record.changed.wait_for(lock, std::chrono::seconds(20), [&] { return record.ran; });
}

TEST(ServiceProbe, AnyAnswerOfTheServiceIsReachedAndAFailureFailsThePage) {
  const struct {
    const char* what;
    Result<int> answer;
    int page_sees;
  } cases[] = {
      {"200", 200, 204},
      {"503", 503, 204},
      {"a redirect", 302, 204},
      {"no answer", make_error("Could not connect"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.probe_answer = c.answer;
    Outcome outcome;
    const std::string service =
        run(platform, [&](auto& view) { ask(view, std::string(kServiceProbePath), outcome); });
    EXPECT_EQ(outcome.wait(), c.page_sees);
    ASSERT_EQ(platform.probes.size(), 1u);
    // Always the service, never an address of the page's choosing, within
    // the page's own time.
    EXPECT_EQ(platform.probes[0]->request.url, service);
    EXPECT_EQ(platform.probes[0]->request.timeout, std::chrono::milliseconds(6000));
  }
}

TEST(ServiceProbe, TheAnswerIsNeverKeptInACache) {
  FakePlatform platform;
  Outcome outcome;
  run(platform, [&](auto& view) { ask(view, std::string(kServiceProbePath) + "?x=1", outcome); });
  const auto response = outcome.response();
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.headers, (shell::Headers{{"Cache-Control", "no-store"}}));
}

TEST(ServiceProbe, OtherLocalAddressesStillComeFromThePageStore) {
  FakePlatform platform;
  Outcome page, missing;
  run(platform, [&](auto& view) {
    ask(view, "/", page);
    ask(view, "/service-probe/x", missing);
  });
  // Both are the page store's answers (an unknown path gets its root page).
  const auto root = page.response(), other = missing.response();
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, root.body);
  EXPECT_TRUE(platform.probes.empty());
}

TEST(ServiceProbe, AtMostOneRunsAndItEndsWhenThePageGoes) {
  FakePlatform platform;
  platform.probe_hangs = true;
  Outcome first, second, third;
  std::vector<bool> kept;
  run(platform, [&](auto& view) {
    ask(view, std::string(kServiceProbePath), first);
    ASSERT_TRUE(ran(*platform.probes[0]));
    // A second request ends the first, which fails.
    ask(view, std::string(kServiceProbePath), second);
    EXPECT_EQ(first.wait(), -1);
    ASSERT_TRUE(ran(*platform.probes[1]));
    // A navigation refused by the guard (unreadable, so handed nowhere) keeps the
    // page and its probe...
    EXPECT_EQ(view.options.on_navigation({"https://[bad/"}), shell::Decision::Refuse);
    kept.push_back(!cancelled(*platform.probes[1]));
    // ...one that leaves the page ends it.
    EXPECT_EQ(view.options.on_navigation({platform.probes[1]->request.url}),
              shell::Decision::Allow);
    EXPECT_EQ(second.wait(), -1);
    // So does the window's end: its view lets go of its handlers.
    ask(view, std::string(kServiceProbePath), third);
    ASSERT_TRUE(ran(*platform.probes[2]));
    view.options = {};
    EXPECT_EQ(third.wait(), -1);
  });
  EXPECT_EQ(kept, std::vector<bool>{true});
  ASSERT_EQ(platform.probes.size(), 3u);
  for (const auto& p : platform.probes) EXPECT_TRUE(cancelled(*p));
}

}  // namespace
}  // namespace quorila::main
