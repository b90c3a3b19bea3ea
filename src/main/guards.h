// The main window's decisions on navigations and new windows: the window
// stays on the service; every address that would leave it goes to the
// system's default handler instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assets/local_origin.h"
#include "shell/webview.h"
#include "web/url.h"

namespace quorila::main {

// Hands an address to the system's default handler; the outcome is not used.
using OpenExternal = std::function<void(const std::string& url)>;

// Hosts are compared as the URL parser serialises them; the scheme and the
// port of the target do not matter. A target without a host never matches.
bool same_host(const web::Url& target, const web::Url& service);

// Whether an address may be handed to the system's handlers: web pages, mail
// and phone numbers. Any other scheme (local files, other programs' protocol
// handlers) would let a page choose what the system runs, so it is never
// handed on.
bool opens_in_system(const web::Url& target);

// Hands `url` to the system when its scheme allows it (see above); returns
// whether it did.
bool open_in_system(std::string_view url, const OpenExternal& open);

// Whether the page whose committed top-level address is `top_level_url` may
// ask the user for web permissions (notifications, camera, location and the
// like): only the service's own web pages: https, the service's host (by
// the host rule above) and its port. The connecting page, plain-http pages
// and other ports of the service's host, and every other site are refused
// without a question.
bool may_ask_permissions(std::string_view top_level_url, const web::Url& service);

// The guards' `local_host` (below) for the local origin `local`: its host
// when it is an http(s) origin, none when it has a scheme of its own.
std::optional<std::string> local_http_host(const assets::LocalOrigin& local);

class NavigationGuard {
 public:
  // `local_host`: the host of the local origin when that origin is an http(s)
  // origin (on engines that serve local pages under "localhost"); empty when
  // local pages have a scheme of their own, which the scheme rule already lets
  // through.
  NavigationGuard(web::Url service, std::optional<std::string> local_host, OpenExternal open)
      : service_(std::move(service)), local_host_(std::move(local_host)), open_(std::move(open)) {}

  shell::Decision operator()(const shell::NavigationRequest& request) const;

 private:
  web::Url service_;
  std::optional<std::string> local_host_;
  OpenExternal open_;
};

class NewWindowGuard {
 public:
  // `local_host` as for NavigationGuard: the local pages' own http(s) host,
  // whose addresses mean nothing outside the program and are never handed on.
  NewWindowGuard(web::Url service, std::optional<std::string> local_host, OpenExternal open)
      : service_(std::move(service)), local_host_(std::move(local_host)), open_(std::move(open)) {}

  void operator()(const shell::NewWindowRequest& request,
                  std::unique_ptr<shell::NewWindowDeferral> deferral) const;
  // `user_gesture`: the request comes from the user's own action (see
  // shell::NewWindowRequest).
  shell::Decision decide(std::string_view url, bool user_gesture = true) const;

 private:
  web::Url service_;
  std::optional<std::string> local_host_;
  OpenExternal open_;
};

}  // namespace quorila::main
