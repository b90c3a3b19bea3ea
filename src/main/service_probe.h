// The host's half of the connecting page's probe. The page first fetches
// the service itself; the engine hides some answers from other origins (a
// service whose pages say they are for its own origin only) as if the
// network had failed, so when that fetch fails the page asks the host at a
// fixed local address, and the host asks the service itself. The page's
// request is answered once the service has answered, whatever its status,
// and fails when the service cannot be reached.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/app.h"
#include "web/url.h"

namespace quorila::main {

// Where the connecting page asks, under the local origin. The page store
// never serves it.
inline constexpr std::string_view kServiceProbePath = "/service-probe";

// One window's probe: at most one runs at a time. A new request ends the one
// before (which then fails), and so does cancel() or the object's end.
class ServiceProbe {
 public:
  // The page gives up after 6 s in all; the host's request never outlives
  // that by much.
  static constexpr std::chrono::milliseconds kTimeout{6000};

  ServiceProbe(shell::App& app, web::Url service, std::optional<web::Url> proxy);
  ~ServiceProbe();
  ServiceProbe(const ServiceProbe&) = delete;
  ServiceProbe& operator=(const ServiceProbe&) = delete;

  // The local origin's handler for kServiceProbePath. Main thread.
  void handle(shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder);
  // Ends the running probe, if any (the page went away). Main thread.
  void cancel();

 private:
  shell::App& app_;
  const web::Url service_;
  const std::optional<web::Url> proxy_;
  std::shared_ptr<shell::HttpProbe> running_;
};

// The answer the page gets when the service has answered.
shell::SchemeResponse service_answered_response();

}  // namespace quorila::main
