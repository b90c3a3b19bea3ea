#include "main/guards.h"

namespace quorila::app {

bool same_host(const web::Url& target, const web::Url& service) {
  const std::string host = target.hostname();
  return !host.empty() && host == service.hostname();
}

shell::Decision NavigationGuard::operator()(const shell::NavigationRequest& request) const {
  auto target = web::Url::parse(request.url);
  // The engine only reports addresses it could parse itself; one we cannot
  // read is neither followed nor handed on.
  if (!target) return shell::Decision::Refuse;
  const std::string scheme = target->scheme();
  if (scheme != "http" && scheme != "https") return shell::Decision::Allow;
  if (same_host(*target, service_)) return shell::Decision::Allow;
  if (local_host_ && target->hostname() == *local_host_) return shell::Decision::Allow;
  if (open_) open_(target->href());
  return shell::Decision::Refuse;
}

shell::Decision NewWindowGuard::decide(std::string_view url) const {
  auto target = web::Url::parse(url);
  if (target && same_host(*target, service_)) return shell::Decision::Allow;
  if (open_) open_(target ? target->href() : std::string(url));
  return shell::Decision::Refuse;
}

void NewWindowGuard::operator()(const shell::NewWindowRequest& request,
                                std::unique_ptr<shell::NewWindowDeferral> deferral) const {
  deferral->decide(decide(request.url));
}

}  // namespace quorila::app
