// What both engine backends need for answers given later, written once:
// the scheme responder that answers a request once, on the main thread, and
// fails it when dropped unanswered; the new-window deferral that decides
// once and refuses when dropped undecided; and the rule that picks the
// handler of a request. Each backend supplies only its native "finish".
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/webview.h"

namespace quorila::shell {

using PostToMain = std::function<void(std::function<void()>)>;

// Answers one request. respond() may be called from any thread; the answer
// reaches `finish` in a task posted to the main thread. Destroyed without an
// answer, it posts `finish(std::nullopt)`: the backend fails the request.
// Only the first answer counts.
class PostedResponder final : public SchemeResponder {
 public:
  using Finish = std::function<void(std::optional<SchemeResponse>)>;

  PostedResponder(PostToMain post, Finish finish)
      : post_(std::move(post)), finish_(std::move(finish)) {}
  ~PostedResponder() override { deliver(std::nullopt); }
  void respond(SchemeResponse response) override { deliver(std::move(response)); }

 private:
  void deliver(std::optional<SchemeResponse> response);

  const PostToMain post_;
  Finish finish_;
  std::atomic<bool> done_{false};
};

// Decides one new-window request: the first decision reaches `act` (on the
// thread that made it); destroyed undecided, it refuses.
class OnceDeferral final : public NewWindowDeferral {
 public:
  explicit OnceDeferral(std::function<void(Decision)> act) : act_(std::move(act)) {}
  ~OnceDeferral() override { decide(Decision::Refuse); }
  void decide(Decision decision) override;

 private:
  std::function<void(Decision)> act_;
  std::atomic<bool> decided_{false};
};

// `response` with each of `headers` in place of any header of the same name
// (ASCII case ignored); the others are added at the end.
void add_answer_headers(SchemeResponse& response, const Headers& headers);

// Whether `url` lies in `origin` ("scheme://host[:port]", no trailing "/"):
// it starts with the origin (ASCII case ignored) followed by nothing, "/",
// "?" or "#". An empty origin holds nothing.
bool url_in_origin(std::string_view url, std::string_view origin);

// The handler of a request for `url`: the first entry whose origin holds it.
const SchemeHandlerEntry* handler_for(const std::vector<SchemeHandlerEntry>& schemes,
                                      std::string_view url);

}  // namespace quorila::shell
