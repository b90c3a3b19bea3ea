// Where the main window goes when the service cannot be reached in the middle
// of a session, or when reaching it led elsewhere:
// - a top-level navigation to the service's host that fails for a network
//   reason (the connection is lost, the name no longer resolves, TLS) brings
//   back the connecting page, which probes and returns to the service's
//   address (not to the address that failed: the page knows only that one);
// - a navigation the guard hands to the system while the window still shows
//   the connecting page (the service's address led to another site) leaves
//   the connecting page waiting for the user's "Try again": probing on by
//   itself would hand the other site to the system again and again.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "web/url.h"

namespace quorila::main {

// Whether a network failure of a top-level navigation to `url` means that the
// service is lost: its host is the service's (hosts compared as the guards
// compare them).
bool service_lost(std::string_view url, const web::Url& service);

// Whether the window showed the connecting page (its committed address is
// under `connecting_page`, the local origin's root) when a navigation was
// handed to the system.
bool left_while_connecting(std::string_view committed_url, const std::string& connecting_page);

// The main window's network-failure handler: for the service, the window
// goes back to `connecting_page`.
std::function<bool(const std::string& url)> connection_loss_handler(shell::App& app,
                                                                    std::string label,
                                                                    web::Url service,
                                                                    std::string connecting_page);

}  // namespace quorila::main
