// A plain request that the host makes itself to learn whether a web server
// answers at all. Each backend makes it on the network stack its engine
// uses, with the same proxy and certificate rules, so that "answered" here
// means the engine could have reached the server too.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "web/url.h"

namespace quorila::shell {

struct HttpProbeRequest {
  // An absolute http(s) address; asked with GET, no body, no cookies, and
  // redirects not followed (a redirect is an answer).
  std::string url;
  // The longest the request may take, from its start to the answer's head.
  std::chrono::milliseconds timeout{6000};
  // The proxy the window's web view is given, where the engine takes one
  // from the program (on Windows); otherwise the system's settings apply.
  std::optional<web::Url> proxy;
};

class HttpProbe {
 public:
  virtual ~HttpProbe() = default;
  // Makes the request and blocks the calling thread until the server has
  // answered (its status, whatever it is), the request failed (no
  // connection, a name that does not resolve, an untrusted certificate, the
  // time-out), or cancel() was called. Call once, on a worker thread.
  virtual Result<int> run() = 0;
  // Ends a running run() soon with an error, or makes a later one fail at
  // once. Callable from any thread, more than once.
  virtual void cancel() = 0;
};

}  // namespace quorila::shell
