#include "main/guards.h"

namespace quorila::main {

// Scheme and port are not compared. An address without a host, such as a mailto one, never
// matches, even when the service has no host either.
bool same_host(const web::Url& target, const web::Url& service) {
  const std::string host = target.hostname();
  return !host.empty() && host == service.hostname();
}

bool opens_in_system(const web::Url& target) {
  const std::string scheme = target.scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::optional<std::string> local_http_host(const assets::LocalOrigin& local) {
  if (local.scheme() == "http" || local.scheme() == "https") return local.host();
  return std::nullopt;
}

// True means that the address qualified, even when `open` is empty and nothing was launched.
bool open_in_system(std::string_view url, const OpenExternal& open) {
  auto target = web::Url::parse(url);
  if (!target || !opens_in_system(*target)) return false;
  if (open) open(target->href());
  return true;
}

bool may_ask_permissions(std::string_view top_level_url, const web::Url& service) {
  auto top = web::Url::parse(top_level_url);
  if (!top) return false;
  // The service's scheme (always https) and port too: the question names
  // the host, so another server on the service's host must not ask.
  return top->scheme() == "https" && top->scheme() == service.scheme() &&
         same_host(*top, service) && top->port() == service.port();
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

shell::Decision NewWindowGuard::decide(std::string_view url, bool user_gesture) const {
  auto target = web::Url::parse(url);
  if (!target) return shell::Decision::Refuse;
  if (same_host(*target, service_)) return shell::Decision::Allow;
  if (local_host_ && target->hostname() == *local_host_) return shell::Decision::Refuse;
  // A pop-up the user did not ask for (a script's window.open from a timer,
  // say, in any frame of a page) is stopped, as a browser's pop-up blocker
  // stops it; it never reaches the system's browser.
  if (!user_gesture) return shell::Decision::Refuse;
  // Everything else stays out of the program: an address the system may
  // handle goes there, any other is dropped.
  if (opens_in_system(*target) && open_) open_(target->href());
  return shell::Decision::Refuse;
}

void NewWindowGuard::operator()(const shell::NewWindowRequest& request,
                                std::unique_ptr<shell::NewWindowDeferral> deferral) const {
  deferral->decide(decide(request.url, request.user_gesture));
}

}  // namespace quorila::main
