#include "main/startup_hook.h"

#include "integration/link_opener.h"
#include "integration/scripts/page_scripts.h"
#include "main/connection_loss.h"
#include "main/guards.h"
#include "main/page_info_script.h"
#include "main/page_recovery.h"
#include "main/service_probe.h"
#include "main/taskbar_link.h"

namespace quorila::main {
namespace {

// The guards reach the link opener through the application; what it answers
// does not change their decision.
OpenExternal opener_of(shell::App& app) {
  return [&app](const std::string& url) {
    if (const auto* opener = app.extension<integration::LinkOpener>()) {
      (void)opener->open(url);
    }
  };
}

}  // namespace

bool opener_granted(const config::CapabilitySet& capabilities, const std::string& label,
                    const std::string& service_url) {
  const config::GrantQuery local{label, label, config::OriginClass::Local, ""};
  const config::GrantQuery remote{label, label, config::OriginClass::Remote, service_url};
  return !capabilities.grants("opener", "open_url", local).empty() ||
         !capabilities.grants("opener", "open_url", remote).empty();
}

Result<void> startup_hook(shell::App& app) {
  const auto& windows = app.context().config.app.windows;
  // Both are faults of the compiled-in configuration, fatal with texts of
  // their own.
  if (windows.empty()) {
    return make_fatal_error("index out of range: the configuration has no window");
  }
  config::WindowEntry entry = windows.front();
  if (!entry.url.is_external()) return make_fatal_error("window url must be an external URL");
  const web::Url service = *entry.url.external;
  const std::string script = page_info_script(service, entry.title);

  // The window opens on the local connecting page, which moves on to the
  // service as soon as it answers.
  entry.url = config::WindowUrl{std::nullopt, "index.html"};
  auto builder = app.prepare_window(entry);
  if (!builder) return builder.error();

  const assets::LocalOrigin local = shell::App::local_origin_for(entry);
  const std::optional<std::string> local_host = local_http_host(local);
  // The connecting page asks the host to reach the service when its own
  // request fails; a probe ends when the window's page changes or the
  // window closes.
  auto probe = std::make_shared<ServiceProbe>(app, service, entry.proxy_url);
  // The connecting page's first act is a request to the service: its
  // connection is made while the page's process starts.
  builder->preconnect(service.href());
  builder->on_local_path(
      std::string(kServiceProbePath),
      [probe](shell::SchemeRequest request, std::shared_ptr<shell::SchemeResponder> responder) {
        probe->handle(std::move(request), std::move(responder));
      });
  // A navigation handed to the system while the connecting page shows (the
  // service's address led to another site) leaves that page waiting for the
  // user, at "#halted".
  auto handed = std::make_shared<bool>(false);
  OpenExternal open_and_note = [open = opener_of(app), handed](const std::string& url) {
    *handed = true;
    open(url);
  };
  builder->on_navigation([guard = NavigationGuard(service, local_host, open_and_note), probe,
                          handed, &app, label = entry.label,
                          page = local.root()](const shell::NavigationRequest& request) {
    *handed = false;
    const shell::Decision decision = guard(request);
    if (decision == shell::Decision::Allow) probe->cancel();
    if (*handed && left_while_connecting(request.committed_url, page)) {
      app.post_to_main([&app, label, page] {
        if (auto* view = app.webview_of(label)) view->navigate(page + "#halted");
      });
    }
    return decision;
  });
  // A connection lost on the way to one of the service's pages: back to the
  // connecting page, which returns to the service once it answers.
  builder->on_network_failure(connection_loss_handler(app, entry.label, service, local.root()));
  builder->on_new_window(NewWindowGuard(service, local_host, opener_of(app)));
  // Mail and phone addresses the engine cannot show go to the system as
  // they would from a browser; other schemes are dropped.
  builder->on_external_scheme(
      [open = opener_of(app)](const std::string& url) { (void)open_in_system(url, open); });
  // The engine on Windows runs start-up scripts in sub-frames too; asking for
  // every frame makes the other engine behave the same.
  builder->add_startup_script(script, shell::ScriptFrames::AllFrames);
  // Link clicks go to the link opener only where this window's pages may
  // use it; with the compiled-in tables they may not, and such clicks meet
  // the guards above like any other.
  builder->add_startup_script(integration::link_click_script(opener_granted(
                                  app.context().capabilities, entry.label, service.href())),
                              shell::ScriptFrames::AllFrames);

  // Only the service's own pages may ask the user for web permissions.
  builder->may_ask_permissions(
      [service](const std::string& top_level) { return may_ask_permissions(top_level, service); });

  // When the engine's page process dies, the window goes back to the
  // connecting page; when it hangs, the user is asked first.
  builder->on_page_process(page_recovery_handler(
      app, entry.label, local.root(), app.context().config.product_name.value_or(entry.title)));

  // The taskbar button shows the service's unread count, the downloads'
  // progress and a call for attention when a notification comes.
  builder->on_desktop_event(taskbar_handler(app, entry.label, service));

  auto window = std::move(*builder).build();
  if (!window) return window.error();
  return {};
}

}  // namespace quorila::main
