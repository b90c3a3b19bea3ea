// The answers both engine backends give later: once, on the main thread,
// and a failure or a refusal when dropped; and which handler a request gets.
#include "shell/answer_once.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_platform.h"

namespace quorila::shell {
namespace {

using testing::FakePlatform;

// What reached the backend's finish, and on which thread.
struct Finished {
  // An empty optional records a failed request. The callback in responder() pushes to both
  // vectors, so index i in `threads` tells where answer i arrived.
  std::vector<std::optional<SchemeResponse>> answers;
  std::vector<std::thread::id> threads;
};

// Both callbacks capture by reference, so the platform and the record must outlive the responder
// and every task still queued. The tests declare those two first for that reason.
std::shared_ptr<PostedResponder> responder(FakePlatform& platform, Finished& finished) {
  return std::make_shared<PostedResponder>(
      [&platform](std::function<void()> task) { platform.post_to_main(std::move(task)); },
      [&finished](std::optional<SchemeResponse> response) {
        finished.answers.push_back(std::move(response));
        finished.threads.push_back(std::this_thread::get_id());
      });
}

// Plays the main thread: whatever was posted runs here, in posting order, on the calling thread.
// The loop checks the queue again after each task, so a task posted by a running one is run too.
void run_posted(FakePlatform& platform) {
  while (!platform.actions.empty()) {
    // The task leaves the queue before it runs, so one that posts more work finds the queue
    // already updated.
    auto task = std::move(platform.actions.front());
    platform.actions.pop_front();
    task();
  }
}

TEST(PostedResponder, AnswersOnceOnTheMainThread) {
  FakePlatform platform;
  Finished finished;
  auto answer = responder(platform, finished);
  // The lambda copies the shared pointer, so the end of the worker doesn't destroy the responder;
  // the test's own reference still holds it.
  std::thread worker([answer] {
    answer->respond({200, "", {{"Content-Type", "text/plain"}}, {'o', 'k'}});
    answer->respond({500, "", {}, {}});  // too late: the first answer counts
  });
  worker.join();
  EXPECT_TRUE(finished.answers.empty()) << "nothing reaches the engine off the main thread";
  // Released before the queue is drained, so that anything posted by the destruction would run
  // below and show up as a second entry.
  answer.reset();
  run_posted(platform);
  ASSERT_EQ(finished.answers.size(), 1u) << "answered once, dropped without a second answer";
  ASSERT_TRUE(finished.answers[0].has_value());
  // 200 rather than 500 shows that the first call won, not the last.
  EXPECT_EQ(finished.answers[0]->status, 200);
  EXPECT_EQ(finished.threads[0], std::this_thread::get_id());
}

TEST(PostedResponder, DroppedUnansweredFailsTheRequest) {
  FakePlatform platform;
  Finished finished;
  // The responder is moved into a worker that does nothing, so its last owner goes away without a
  // call to respond(). The failure recorded below can come from that destruction alone, and it
  // must still arrive through the queue on the main thread.
  std::thread worker([answer = responder(platform, finished)] {});
  worker.join();
  run_posted(platform);
  ASSERT_EQ(finished.answers.size(), 1u);
  EXPECT_FALSE(finished.answers[0].has_value());
  EXPECT_EQ(finished.threads[0], std::this_thread::get_id());
}

TEST(OnceDeferral, TheFirstDecisionCountsAndDroppedMeansRefused) {
  struct Case {
    const char* what;
    // Made in this order on one deferral; an empty list means it is destroyed undecided.
    std::vector<Decision> decisions;
    Decision expected;
  };
  const std::vector<Case> cases = {
      {"allowed", {Decision::Allow}, Decision::Allow},
      {"refused", {Decision::Refuse}, Decision::Refuse},
      {"allowed, then refused", {Decision::Allow, Decision::Refuse}, Decision::Allow},
      {"dropped undecided", {}, Decision::Refuse},
  };
  for (const auto& c : cases) {
    std::vector<Decision> acted;
    {
      // The inner scope ends the deferral before `acted` is read. Without it the undecided case
      // would still be empty at the comparison, because its refusal comes with the destruction.
      OnceDeferral deferral([&](Decision d) { acted.push_back(d); });
      for (const Decision d : c.decisions) deferral.decide(d);
    }
    // Comparing the whole list checks the count as well as the value: Allow followed by Refuse
    // must give one Allow, with nothing added on destruction.
    EXPECT_EQ(acted, std::vector<Decision>{c.expected}) << c.what;
  }
}

// Either thread may win, so the test checks the number of actions and not which decision was acted
// on.
TEST(OnceDeferral, DecidedFromTwoThreadsActsOnce) {
  // Atomic because the callback may run on either worker; two calls at once would then be counted
  // as 2 instead of being a data race.
  std::atomic<int> acted{0};
  {
    OnceDeferral deferral([&](Decision) { ++acted; });
    std::thread a([&] { deferral.decide(Decision::Allow); });
    std::thread b([&] { deferral.decide(Decision::Refuse); });
    // Both workers use the deferral by reference, so they must be joined before the scope destroys
    // it.
    a.join();
    b.join();
  }
  EXPECT_EQ(acted.load(), 1);
}

// The headers a handler's answers carry, added to the answers a backend
// makes itself: they replace the backend's own of the same name.
TEST(SchemeHandlers, AnswerHeadersReplaceThoseOfTheSameName) {
  const Headers endpoint = {{"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Expose-Headers", "Quorila-Response"}};
  struct Case {
    std::string what;
    Headers own, added, expected;
  };
  // In the second row the backend's header is spelled in lower case and the added one is not, yet
  // a single header remains, with the added spelling and value. Names are therefore matched
  // without regard to case. Content-Type is not among the added headers and survives in all rows.
  const std::vector<Case> cases = {
      {"a failure of the Linux backend",
       {{"Content-Type", "text/plain"}},
       endpoint,
       {{"Content-Type", "text/plain"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Expose-Headers", "Quorila-Response"}}},
      {"a failure of the Windows backend, readable by the handler's own origin",
       {{"Content-Type", "text/plain"}, {"access-control-allow-origin", "http://ipc.localhost"}},
       endpoint,
       {{"Content-Type", "text/plain"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Expose-Headers", "Quorila-Response"}}},
      {"nothing to add",
       {{"Content-Type", "text/plain"},
        {"Access-Control-Allow-Origin", "http://quorila.localhost"}},
       {},
       {{"Content-Type", "text/plain"},
        {"Access-Control-Allow-Origin", "http://quorila.localhost"}}},
  };
  for (const Case& c : cases) {
    // Status and body get recognisable values so that the checks below can tell that adding
    // headers leaves them alone.
    SchemeResponse response{500, "", c.own, {'x'}};
    add_answer_headers(response, c.added);
    EXPECT_EQ(response.headers, c.expected) << c.what;
    EXPECT_EQ(response.status, 500) << c.what;
    EXPECT_EQ(response.body, std::vector<std::uint8_t>{'x'}) << c.what;
  }
}

TEST(SchemeHandlers, UrlInOrigin) {
  const std::string origin = "http://quorila.localhost";
  struct Case {
    std::string url;
    bool inside;
  };
  // Being a prefix is not enough: after the origin the address must end or go on with a slash, a
  // question mark or a hash. A dot, colon, at sign or further letter at that place means another
  // host, port or user part. Scheme and host are compared without regard to case.
  const std::vector<Case> cases = {
      {"http://quorila.localhost/", true},
      {"http://quorila.localhost", true},
      {"http://quorila.localhost/a/b.js?c=d#e", true},
      {"http://quorila.localhost?q", true},
      {"http://quorila.localhost#top", true},
      {"HTTP://Quorila.LOCALHOST/index.html", true},
      {"http://quorila.localhost.evil.example/", false},
      {"http://quorila.localhost:8080/", false},
      {"http://quorila.localhost@evil.example/", false},
      {"http://quorila.localhostx/", false},
      {"https://quorila.localhost/", false},
      {"http://quorila.localhos", false},
      {"http://other.localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_origin(c.url, origin), c.inside) << c.url;
  // An empty text is a prefix of every address, so it needs its own rule; a handler entry without
  // an origin must not catch all requests.
  EXPECT_FALSE(url_in_origin("http://quorila.localhost/", "")) << "empty origin matches nothing";
}

TEST(SchemeHandlers, TheFirstEntryWhoseOriginHoldsTheAddress) {
  std::vector<SchemeHandlerEntry> schemes(3);
  schemes[0].origin = "quorila://localhost";
  schemes[1].origin = "ipc://localhost";
  schemes[2].origin = "ipc://localhost";  // a second entry for one origin never wins
  // Compares addresses, not contents: the result points into `schemes`, and for the ipc origin
  // this tells entry 1 from entry 2, whose origins are equal.
  EXPECT_EQ(handler_for(schemes, "quorila://localhost/index.html"), &schemes[0]);
  EXPECT_EQ(handler_for(schemes, "ipc://localhost/plugin%3Aopener%7Copen_url"), &schemes[1]);
  EXPECT_EQ(handler_for(schemes, "quorila://elsewhere/"), nullptr);
  EXPECT_EQ(handler_for(schemes, "https://quorila.brisen.com/"), nullptr);
}

}  // namespace
}  // namespace quorila::shell
