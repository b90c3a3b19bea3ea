#include "main/connection_loss.h"

#include <utility>

#include "main/guards.h"

namespace quorila::main {

bool service_lost(std::string_view url, const web::Url& service) {
  auto target = web::Url::parse(url);
  if (!target) return false;
  const std::string scheme = target->scheme();
  return (scheme == "http" || scheme == "https") && same_host(*target, service);
}

bool left_while_connecting(std::string_view committed_url, const std::string& connecting_page) {
  auto committed = web::Url::parse(committed_url);
  auto page = web::Url::parse(connecting_page);
  // Scheme and host: the local origin may have a scheme of its own, whose
  // origin is opaque.
  return committed && page && !page->hostname().empty() && committed->scheme() == page->scheme() &&
         committed->hostname() == page->hostname();
}

std::function<bool(const std::string& url)> connection_loss_handler(shell::App& app,
                                                                    std::string label,
                                                                    web::Url service,
                                                                    std::string connecting_page) {
  return [&app, label = std::move(label), service = std::move(service),
          page = std::move(connecting_page)](const std::string& url) {
    if (!service_lost(url, service)) return false;
    // After the engine's call has returned: it is still busy with the
    // navigation that failed.
    app.post_to_main([&app, label, page] {
      if (auto* view = app.webview_of(label)) view->navigate(page);
    });
    return true;
  };
}

}  // namespace quorila::main
