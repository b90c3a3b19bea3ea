#include "main/service_probe.h"

#include <utility>

namespace quorila::main {

ServiceProbe::ServiceProbe(shell::App& app, web::Url service, std::optional<web::Url> proxy)
    : app_(app), service_(std::move(service)), proxy_(std::move(proxy)) {}

ServiceProbe::~ServiceProbe() { cancel(); }

void ServiceProbe::cancel() {
  if (running_) running_->cancel();
  running_.reset();
}

shell::SchemeResponse service_answered_response() {
  return shell::SchemeResponse{204, "", {{"Cache-Control", "no-store"}}, {}};
}

void ServiceProbe::handle(shell::SchemeRequest request,
                          std::shared_ptr<shell::SchemeResponder> responder) {
  (void)request;  // the target is always the service; nothing the page sends matters
  cancel();
  std::shared_ptr<shell::HttpProbe> probe =
      app_.make_http_probe(shell::HttpProbeRequest{service_.href(), kTimeout, proxy_});
  // Without a probe the responder goes unanswered, which fails the request.
  if (!probe) return;
  running_ = probe;
  // The backends keep to the time-out themselves; this bounds a stack that
  // does not.
  app_.post_delayed(kTimeout + std::chrono::milliseconds(500),
                    [weak = std::weak_ptr<shell::HttpProbe>(probe)] {
                      if (auto p = weak.lock()) p->cancel();
                    });
  app_.run_task([probe = std::move(probe), responder = std::move(responder)]() mutable {
    if (probe->run()) responder->respond(service_answered_response());
    // A failure leaves the responder unanswered: the page's request fails.
  });
}

}  // namespace quorila::main
