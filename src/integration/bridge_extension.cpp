#include "integration/bridge_extension.h"

#include <cstdio>
#include <filesystem>

#include "integration/bridge/endpoint.h"
#include "integration/scripts/page_scripts.h"

namespace quorila::integration {
namespace {

// Whether the engine serves the program's schemes as hosts of the local
// origin's web scheme ("http://ipc.localhost") rather than as schemes of
// their own ("ipc://localhost").
bool schemes_as_hosts(const assets::LocalOrigin& local) {
  return local.scheme() == "http" || local.scheme() == "https";
}

void write_error_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string BridgeExtension::endpoint_origin_for(const assets::LocalOrigin& local) {
  return schemes_as_hosts(local) ? local.scheme() + "://ipc.localhost" : "ipc://localhost";
}

Result<void> BridgeExtension::attach(shell::App& app) {
  auto key = bridge::InvokeKey::generate(random_);
  if (!key) return key.error();
  const auto& windows = app.context().config.app.windows;
  bridge_ = std::make_unique<bridge::CommandBridge>(
      app.context().capabilities, std::move(key).value(),
      windows.empty() ? assets::LocalOrigin::for_this_platform(false)
                      : shell::App::local_origin_for(windows.front()),
      &write_error_line);
  return {};
}

void BridgeExtension::prepare_window(shell::App& app, const config::WindowEntry& entry,
                                     shell::WebViewOptions& options) {
  if (!bridge_) return;
  // The page side runs first in every document; its requests come back
  // through the "ipc" scheme or, where a page blocks that, through the
  // message channel.
  const assets::LocalOrigin origin = shell::App::local_origin_for(entry);
  const std::string label = entry.label;
  BridgeScriptSettings settings;
  settings.invoke_key = bridge_->key().text();
  settings.endpoint = endpoint_origin_for(origin) + "/";
  settings.channel = options.message_channel;
  settings.schemes_as_hosts = schemes_as_hosts(origin);
  settings.local_scheme = origin.scheme();
  settings.window_label = label;
  settings.webview_label = label;
  const bool backslash = std::filesystem::path::preferred_separator == '\\';
  settings.path_separator = backslash ? "\\" : "/";
  settings.path_list_separator = backslash ? ";" : ":";
  options.startup_scripts.push_back({bridge_script(settings), shell::ScriptFrames::AllFrames});
  options.startup_scripts.push_back(
      {std::string(drag_region_script()), shell::ScriptFrames::AllFrames});

  bridge::CommandBridge* const commands = bridge_.get();
  options.schemes.push_back(
      {endpoint_origin_for(origin),
       [commands, &app, label](shell::SchemeRequest request,
                               std::shared_ptr<shell::SchemeResponder> responder) {
         commands->handle_endpoint(std::move(request), std::move(responder),
                                   app.webview_of(label) != nullptr);
       },
       bridge::kMaxRequestBody + 1, bridge::endpoint_headers()});
  options.on_message = [commands, &app, label](const shell::PageMessage& message) {
    commands->handle_message(message, [&app, label](std::string script) {
      // Answers of commands that run on workers come from there.
      app.post_to_main([&app, label, script = std::move(script)] {
        if (shell::WebView* view = app.webview_of(label)) view->execute_script(script);
      });
    });
  };
}

}  // namespace quorila::integration
