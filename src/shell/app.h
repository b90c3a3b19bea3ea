// The window shell: an application builder with extensions and a start-up
// hook, the running application that owns the windows, and the event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/local_origin.h"
#include "base/result.h"
#include "config/builtin_context.h"
#include "shell/platform.h"
#include "shell/webview.h"
#include "shell/worker_pool.h"

namespace quorila::shell {

class App;

// A service plugged into the shell (for example the command bridge or the
// link opener).
class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string_view name() const = 0;
  // Called once the application exists, before any window, in the order the
  // extensions were added. An error ends the start: "error while running
  // app: ...".
  virtual Result<void> attach(App& app) {
    (void)app;
    return {};
  }
  // Called for every window being prepared, in the same order, before the
  // caller's own settings: an extension adds the window's start-up scripts,
  // schemes and page-message handler here.
  virtual void prepare_window(App& app, const config::WindowEntry& entry, WebViewOptions& options) {
    (void)app;
    (void)entry;
    (void)options;
  }
};

// Answers a request the web view makes to the window's local origin.
using LocalHandler = std::function<void(SchemeRequest, std::shared_ptr<SchemeResponder>)>;

// Called once, on the main thread, when the event loop is ready.
using StartupHook = std::function<Result<void>(App&)>;

// A top-level window owned by the application.
class Window {
 public:
  Window(std::string label, std::unique_ptr<NativeWindow> native)
      : label_(std::move(label)), native_(std::move(native)) {}
  const std::string& label() const { return label_; }
  // The window's web view (every window the application creates has one).
  WebView* webview() const { return native_->webview(); }
  // The window's taskbar button or launcher icon, or null.
  desktop::Taskbar* taskbar() const { return native_->taskbar(); }

 private:
  std::string label_;
  std::unique_ptr<NativeWindow> native_;
};

// A window being prepared from an entry: its web view's decisions and
// start-up scripts are set before the window and its first page exist.
class WindowBuilder {
 public:
  WindowBuilder& on_navigation(std::function<Decision(const NavigationRequest&)> guard);
  WindowBuilder& on_new_window(
      std::function<void(const NewWindowRequest&, std::unique_ptr<NewWindowDeferral>)> guard);
  WindowBuilder& on_external_scheme(std::function<void(const std::string& url)> handler);
  WindowBuilder& on_page_process(std::function<void(PageProcessEvent)> handler);
  WindowBuilder& on_network_failure(std::function<bool(const std::string& url)> handler);
  WindowBuilder& may_ask_permissions(std::function<bool(const std::string&)> rule);
  WindowBuilder& add_startup_script(std::string source, ScriptFrames frames);
  WindowBuilder& on_desktop_event(std::function<void(const desktop::DesktopEvent&)> handler);
  // Requests for `path` (for example "/service-probe") under the window's
  // local origin go to `handler`, on the main thread, instead of the page
  // store. The path is compared as the address gives it, without query.
  WindowBuilder& on_local_path(std::string path, LocalHandler handler);
  // The window's view may connect to `url`'s server while it starts (see
  // WebViewOptions::preconnect_url).
  WindowBuilder& preconnect(std::string url);
  // Creates and shows the window; it starts loading its page.
  Result<Window*> build() &&;

 private:
  friend class App;
  using LocalPaths = std::vector<std::pair<std::string, LocalHandler>>;
  WindowBuilder(App& app, config::WindowEntry entry, WebViewOptions options,
                std::shared_ptr<LocalPaths> local_paths)
      : app_(app),
        entry_(std::move(entry)),
        options_(std::move(options)),
        local_paths_(std::move(local_paths)) {}
  App& app_;
  config::WindowEntry entry_;
  WebViewOptions options_;
  // Shared with the local origin's handler; not changed once built.
  std::shared_ptr<LocalPaths> local_paths_;
};

class App {
 public:
  const config::BuiltinContext& context() const { return context_; }

  // The registered extension of type T, or null.
  template <typename T>
  T* extension() const {
    for (const auto& e : extensions_) {
      if (auto* typed = dynamic_cast<T*>(e.get())) return typed;
    }
    return nullptr;
  }

  // Prepares a window from `entry`. Refuses an entry without a label, with
  // the label of an open window, or with a page address that cannot be
  // served. Application paths are served from the page store under the
  // local origin; "index.html" stands for the origin's root.
  Result<WindowBuilder> prepare_window(const config::WindowEntry& entry);
  Result<Window*> create_window(const config::WindowEntry& entry);
  std::size_t window_count() const { return windows_.size(); }

  // The local origin a window entry's pages are served under.
  static assets::LocalOrigin local_origin_for(const config::WindowEntry& entry);

  // Runs `task` on one of the shell's worker threads.
  void run_task(std::function<void()> task);
  // Runs `task` on the main thread; callable from any thread.
  void post_to_main(std::function<void()> task);
  // Runs `task` on the main thread after `delay`; never after the loop ended.
  void post_delayed(std::chrono::milliseconds delay, std::function<void()> task);
  // A request of the host's own on the engine's network stack; run it with
  // run_task.
  std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request);
  // The web view of the open window labelled `label`, or null.
  WebView* webview_of(const std::string& label) const;
  // The taskbar button of the open window labelled `label`, or null.
  desktop::Taskbar* taskbar_of(const std::string& label) const;

 private:
  friend class AppBuilder;
  friend class WindowBuilder;
  Result<Window*> build_window(const config::WindowEntry& entry, WebViewOptions options);
  void serve_local(const assets::LocalOrigin& origin, const WindowBuilder::LocalPaths& paths,
                   SchemeRequest request, std::shared_ptr<SchemeResponder> responder);
  App(config::BuiltinContext context, std::vector<std::unique_ptr<Extension>> extensions,
      Platform& platform);
  void on_window_closed(const std::string& label);

  config::BuiltinContext context_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  Platform& platform_;
  std::vector<std::unique_ptr<Window>> windows_;
  // Set when a window's web view was lost for good: the loop ends with it.
  std::optional<Error> fatal_;
  // Declared last: its threads finish before the data they read goes away.
  std::unique_ptr<WorkerPool> workers_;
};

class AppBuilder {
 public:
  // A builder with the shell's defaults: no extensions, no hook.
  static AppBuilder with_defaults() { return AppBuilder(); }

  AppBuilder& add_extension(std::unique_ptr<Extension> extension);
  AppBuilder& set_startup_hook(StartupHook hook);

  // Builds the application around `context` and runs the event loop until
  // the last window has closed. Errors carry the program's fatal text:
  // "error while running app: ..." when the shell cannot start or a
  // window's web view is lost for good (the loop then ends), "Failed to
  // setup app: ..." when the start-up hook fails (a hook's error marked
  // `final_text` is passed on as it stands).
  Result<void> run(config::BuiltinContext context) &&;
  Result<void> run_on(Platform& platform, config::BuiltinContext context) &&;

 private:
  AppBuilder() = default;
  std::vector<std::unique_ptr<Extension>> extensions_;
  StartupHook hook_;
};

}  // namespace quorila::shell
