#include "shell/answer_once.h"

#include <string>
#include <utility>

#include "base/ascii.h"

namespace quorila::shell {

void PostedResponder::deliver(std::optional<SchemeResponse> response) {
  if (done_.exchange(true)) return;
  // The task owns the backend's request from here on; if the loop has
  // ended and the task is dropped, the request goes with it.
  post_([finish = std::move(finish_), response = std::move(response)]() mutable {
    finish(std::move(response));
  });
}

void OnceDeferral::decide(Decision decision) {
  if (decided_.exchange(true)) return;
  // Moved to a local so that whatever `act` captured is released after the call, not when the
  // deferral dies.
  auto act = std::move(act_);
  if (act) act(decision);
}

void add_answer_headers(SchemeResponse& response, const Headers& headers) {
  for (const auto& added : headers) {
    std::erase_if(response.headers, [&](const auto& header) {
      return equals_ignoring_ascii_case(header.first, added.first);
    });
    response.headers.emplace_back(added.first, added.second);
  }
}

bool url_in_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || url.size() < origin.size()) return false;
  if (!equals_ignoring_ascii_case(url.substr(0, origin.size()), origin)) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

const SchemeHandlerEntry* handler_for(const std::vector<SchemeHandlerEntry>& schemes,
                                      std::string_view url) {
  for (const auto& entry : schemes) {
    if (url_in_origin(url, entry.origin)) return &entry;
  }
  return nullptr;
}

}  // namespace quorila::shell
