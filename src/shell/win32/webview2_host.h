// The web view of a Win32 window, on the WebView2 runtime.
//
// Creation is asynchronous: the runtime's environment, then a controller
// for the parent window, then (before the first navigation) the start-up
// scripts, request interception and event handlers; then `start_url` is
// loaded. Navigations and scripts asked for before that are queued and
// replayed in order. A failure on the way is kept (failure()) and passed to
// `on_failed`, always from a task of its own on the main thread, never from
// the constructor.
//
// WebView2Loader.dll is loaded when the first host is made (from the
// program's folder or the system folder), so a missing loader is one more
// failure to report, not a program that cannot start.
//
// Everything here runs on the main thread, which must have entered a
// single-threaded COM apartment; only the responders of intercepted requests
// (and new-window deferrals) may be used from other threads.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/webview.h"

namespace quorila::shell {

// How the runtime is started. Empty fields leave the runtime's defaults.
struct EnvironmentSettings {
  std::wstring user_data_folder;
  std::wstring additional_browser_arguments;
  std::wstring language;
  // Empty: the runtime version the SDK this program was built with targets.
  std::wstring target_compatible_browser_version;
};

class WebView2Host final : public WebView {
 public:
  // Runs a task on the main thread; callable from any thread.
  using PostToMain = std::function<void(std::function<void()>)>;
  using FailureHandler = std::function<void(const std::string& message)>;

  // Starts creating the web view inside `parent`, whose client area it fills.
  WebView2Host(HWND parent, WebViewOptions options, EnvironmentSettings settings,
               PostToMain post_to_main, FailureHandler on_failed);
  // Closes the web view (see close()).
  ~WebView2Host() override;
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  void navigate(const std::string& url) override;
  void execute_script(const std::string& source) override;
  // The address of the current document; before the web view exists, the
  // last address asked for.
  std::string current_url() const override;

  // The parent window's client area changed size (WM_SIZE).
  void parent_resized();
  // The parent window moved (WM_MOVE, WM_MOVING), so pop-ups the engine
  // draws (menus, pickers) follow it.
  void parent_moved();
  // The parent window received the keyboard focus (WM_SETFOCUS): pass it on
  // to the page.
  void focus();
  // Closes the web view and stops all handlers; to be called while the
  // parent window still exists (WM_DESTROY). Creation still under way is
  // abandoned. Idempotent.
  void close();

  // Whether the web view exists and has started loading `start_url`.
  bool ready() const;
  // Why the web view could not be made, or "".
  std::string failure() const;

  class Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorila::shell
