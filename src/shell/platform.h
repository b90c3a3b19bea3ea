// What the shell needs from a windowing system. One backend per platform
// (GTK on Linux, Win32 on Windows) and an in-process fake for tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/app_config.h"
#include "config/window_icon.h"
#include "shell/desktop/taskbar.h"
#include "shell/http_probe.h"
#include "shell/webview.h"

namespace quorila::shell {

// A native top-level window. Destroying the object closes the window.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // The window's web view, or null for a window without one.
  virtual WebView* webview() = 0;
  // The window's taskbar button or launcher icon, made when first asked
  // for; null where the platform shows nothing there.
  virtual desktop::Taskbar* taskbar() { return nullptr; }
};

struct WindowRequest {
  const config::WindowEntry& entry;
  const std::optional<config::RgbaImage>& icon;
  // Called once when the window has been closed by the user or the system.
  std::function<void()> on_closed;
  // When set, the window's content is a web view set up with these options,
  // which then loads `start_url`.
  std::optional<WebViewOptions> webview;
  // The application identifier, which names the folder where the web view
  // keeps its browsing data; empty leaves that to the engine.
  std::string app_identifier = {};
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Connects to the windowing system; called once before anything else.
  // `app_identifier` is the application's identifier, by which the desktop
  // links the program's windows to its menu entry.
  virtual Result<void> start(const std::string& app_identifier) = 0;
  virtual Result<std::unique_ptr<NativeWindow>> create_window(WindowRequest request) = 0;
  // Runs the event loop on the calling thread. `on_ready` runs once, inside
  // the loop, before any other event. Returns after quit().
  virtual void run(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;
  // Runs `task` on the main thread, inside the event loop. Callable from
  // any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Runs `task` on the main thread once `delay` has passed. Called on the
  // main thread. Tasks still waiting when the loop ends never run.
  virtual void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // A request of the host's own on the engine's network stack (see
  // http_probe.h); run it on a worker thread.
  virtual std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request) = 0;
};

// The backend of the platform the program was built for.
std::unique_ptr<Platform> make_native_platform();

}  // namespace quorila::shell
