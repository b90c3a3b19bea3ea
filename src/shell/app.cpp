#include "shell/app.h"

#include <algorithm>
#include <thread>

#include "assets/local_request.h"
#include "base/startup_trace.h"
#include "web/url.h"

namespace quorila::shell {

WindowBuilder& WindowBuilder::on_navigation(
    std::function<Decision(const NavigationRequest&)> guard) {
  options_.on_navigation = std::move(guard);
  return *this;
}

WindowBuilder& WindowBuilder::on_new_window(
    std::function<void(const NewWindowRequest&, std::unique_ptr<NewWindowDeferral>)> guard) {
  options_.on_new_window = std::move(guard);
  return *this;
}

WindowBuilder& WindowBuilder::on_external_scheme(
    std::function<void(const std::string& url)> handler) {
  options_.on_external_scheme = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::may_ask_permissions(std::function<bool(const std::string&)> rule) {
  options_.may_ask_permissions = std::move(rule);
  return *this;
}

WindowBuilder& WindowBuilder::on_network_failure(
    std::function<bool(const std::string& url)> handler) {
  options_.on_network_failure = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::on_page_process(std::function<void(PageProcessEvent)> handler) {
  options_.on_page_process = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::add_startup_script(std::string source, ScriptFrames frames) {
  options_.startup_scripts.push_back({std::move(source), frames});
  return *this;
}

WindowBuilder& WindowBuilder::on_desktop_event(
    std::function<void(const desktop::DesktopEvent&)> handler) {
  options_.on_desktop_event = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::on_local_path(std::string path, LocalHandler handler) {
  // The list is shared with the scheme handler that prepare_window has already installed, so paths
  // added now are still seen there.
  local_paths_->emplace_back(std::move(path), std::move(handler));
  return *this;
}

WindowBuilder& WindowBuilder::preconnect(std::string url) {
  options_.preconnect_url = std::move(url);
  return *this;
}

// Moves the options out, so a builder can be built from only once.
Result<Window*> WindowBuilder::build() && { return app_.build_window(entry_, std::move(options_)); }

assets::LocalOrigin App::local_origin_for(const config::WindowEntry& entry) {
  return assets::LocalOrigin::for_this_platform(entry.use_https_scheme);
}

App::App(config::BuiltinContext context, std::vector<std::unique_ptr<Extension>> extensions,
         Platform& platform)
    : context_(std::move(context)), extensions_(std::move(extensions)), platform_(platform) {}

void App::post_to_main(std::function<void()> task) { platform_.post_to_main(std::move(task)); }

void App::run_task(std::function<void()> task) {
  // The pool is made on first use and without a lock, so first calls must not race.
  // hardware_concurrency() may return 0; the maximum keeps at least two workers.
  if (!workers_) {
    workers_ = std::make_unique<WorkerPool>(std::max(2u, std::thread::hardware_concurrency()));
  }
  workers_->submit(std::move(task));
}

void App::post_delayed(std::chrono::milliseconds delay, std::function<void()> task) {
  platform_.post_delayed(delay, std::move(task));
}

std::unique_ptr<HttpProbe> App::make_http_probe(HttpProbeRequest request) {
  return platform_.make_http_probe(std::move(request));
}

// The pointer belongs to the window and must not be kept past its closing; callers that act later
// look it up again and check for null.
WebView* App::webview_of(const std::string& label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w->webview();
  }
  return nullptr;
}

desktop::Taskbar* App::taskbar_of(const std::string& label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w->taskbar();
  }
  return nullptr;
}

Result<WindowBuilder> App::prepare_window(const config::WindowEntry& entry) {
  if (entry.label.empty()) return make_error("a window needs a label");
  // Labels must be unique because webview_of and on_window_closed find a window by label alone and
  // stop at the first match.
  const bool taken = std::any_of(windows_.begin(), windows_.end(),
                                 [&](const auto& w) { return w->label() == entry.label; });
  if (taken) return make_error("a window labelled \"" + entry.label + "\" already exists");

  const assets::LocalOrigin origin = local_origin_for(entry);
  WebViewOptions options;
  if (entry.url.is_external()) {
    options.start_url = entry.url.external->href();
  } else {
    // Leading slashes are dropped before the comparison, so "", "/" and "/index.html" all open
    // root(), while "/a.html" opens root() followed by "a.html".
    std::string_view path = entry.url.app_path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    options.start_url =
        path.empty() || path == "index.html" ? origin.root() : origin.root() + std::string(path);
  }
  auto local_paths = std::make_shared<WindowBuilder::LocalPaths>();
  options.schemes.push_back(
      {origin.origin(),
       [this, origin, local_paths](SchemeRequest request, std::shared_ptr<SchemeResponder> r) {
         serve_local(origin, *local_paths, std::move(request), std::move(r));
       }});

  // Extensions act before the caller gets the builder. Start-up scripts the caller adds therefore
  // come after theirs, while a setter such as on_navigation replaces what an extension put there.
  for (const auto& extension : extensions_) extension->prepare_window(*this, entry, options);
  // A window that can no longer show anything ends the program, as a
  // failed start does.
  options.on_engine_lost = [this](const std::string& error) {
    // The first loss is kept, and later ones do not overwrite it; run_on reads it after the loop.
    if (!fatal_) fatal_ = make_error("error while running app: " + error);
    platform_.quit();
  };
  return WindowBuilder(*this, entry, std::move(options), std::move(local_paths));
}

Result<Window*> App::create_window(const config::WindowEntry& entry) {
  auto builder = prepare_window(entry);
  if (!builder) return builder.error();
  return std::move(builder).value().build();
}

Result<Window*> App::build_window(const config::WindowEntry& entry, WebViewOptions options) {
  // The close callback runs after this call has returned, so it holds its own copy of the label.
  std::string label = entry.label;
  auto native = platform_.create_window(
      WindowRequest{entry, context_.default_icon, [this, label] { on_window_closed(label); },
                    std::move(options), context_.config.identifier});
  // On failure nothing has been added to windows_, so the label stays free for another try.
  if (!native) return native.error();
  windows_.push_back(std::make_unique<Window>(entry.label, std::move(native).value()));
  return windows_.back().get();
}

void App::serve_local(const assets::LocalOrigin& origin, const WindowBuilder::LocalPaths& paths,
                      SchemeRequest request, std::shared_ptr<SchemeResponder> responder) {
  if (!paths.empty()) {
    // Handlers match on the parsed path, so a query does not matter: "/service-probe?x" still
    // finds "/service-probe". An address that does not parse falls through to the assets.
    if (const auto url = web::Url::parse(request.url)) {
      for (const auto& [path, handler] : paths) {
        if (url->pathname() == path) return handler(std::move(request), std::move(responder));
      }
    }
  }
  // Only the address matters: method, headers and body are not used.
  trace_startup("local-page-requested");
  // The task outlives this call, so it takes the origin by copy and the address and responder by
  // move.
  run_task([this, origin, url = std::move(request.url), responder = std::move(responder)] {
    assets::LocalResponse answer = assets::handle_local_request(context_.assets, origin, url);
    trace_startup("local-page-ready");
    responder->respond(
        SchemeResponse{answer.status, "", std::move(answer.headers), std::move(answer.body)});
  });
}

void App::on_window_closed(const std::string& label) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w->label() == label; });
  // A label that is not listed is ignored, so a repeated close report cannot reach the quit below
  // a second time.
  if (it == windows_.end()) return;
  windows_.erase(it);
  // The default exit rule: the program ends with its last window.
  if (windows_.empty()) platform_.quit();
}

AppBuilder& AppBuilder::add_extension(std::unique_ptr<Extension> extension) {
  extensions_.push_back(std::move(extension));
  return *this;
}

AppBuilder& AppBuilder::set_startup_hook(StartupHook hook) {
  hook_ = std::move(hook);
  return *this;
}

Result<void> AppBuilder::run(config::BuiltinContext context) && {
  // The platform is owned here, outside run_on, so it outlives the App, which keeps a reference to
  // it.
  auto platform = make_native_platform();
  return std::move(*this).run_on(*platform, std::move(context));
}

Result<void> AppBuilder::run_on(Platform& platform, config::BuiltinContext context) && {
  // The platform must be started before the App exists; a failure here returns with no extension
  // attached.
  if (auto started = platform.start(context.config.identifier); !started) {
    return make_error("error while running app: " + started.error().message);
  }
  trace_startup("toolkit-ready");
  App app(std::move(context), std::move(extensions_), platform);
  // Extensions are attached before the loop, so each has its App by the time prepare_window calls
  // it for a window.
  for (const auto& extension : app.extensions_) {
    if (auto attached = extension->attach(app); !attached) {
      return make_error("error while running app: " + attached.error().message);
    }
  }
  // The loop's body cannot return an error to run_on's caller, so it leaves it here and quits.
  std::optional<Error> setup_error;
  StartupHook hook = std::move(hook_);
  platform.run([&] {
    trace_startup("loop-running");
    for (const auto& entry : app.context().config.app.windows) {
      // Entries without `create` are left to the hook, which may prepare a window from them
      // itself.
      if (!entry.create) continue;
      // The first failure stops the set-up, and the hook is not called. An entry with an empty
      // label, for one, ends the run with "Failed to setup app: a window needs a label".
      if (auto made = app.create_window(entry); !made) {
        setup_error = make_error("Failed to setup app: " + made.error().message);
        platform.quit();
        return;
      }
    }
    if (hook) {
      if (auto done = hook(app); !done) {
        // An error marked final_text is passed on word for word; others get the prefix.
        setup_error = done.error().final_text
                          ? done.error()
                          : make_error("Failed to setup app: " + done.error().message);
        platform.quit();
        return;
      }
    }
    // Nothing to show: there is no window whose closing would end the loop.
    if (app.window_count() == 0) platform.quit();
  });
  // A set-up error takes precedence over a lost engine when both were recorded.
  if (setup_error) return *setup_error;
  if (app.fatal_) return *app.fatal_;
  return {};
}

}  // namespace quorila::shell
