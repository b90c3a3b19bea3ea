// The web view of a Win32 window, on the WebView2 runtime.
//
// The web view lives in a container window of its own inside the parent
// window. Creation runs the runtime's asynchronous steps (environment,
// controller in the container, settings, drop target, event handlers,
// start-up scripts, request interception, then the first navigation) while
// the calling thread keeps dispatching its messages, and returns once the
// web view has started loading its first page, or with the error that
// stopped it.
//
// WebView2Loader.dll is loaded on first use (from the program's folder or
// the system folder); without it, no runtime counts as installed.
//
// Everything here runs on the main thread, which must have entered a
// single-threaded OLE apartment (OleInitialize); only the responders of
// intercepted requests and new-window deferrals may be used from other
// threads.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/webview.h"
#include "shell/win32/hang_dialog.h"
#include "shell/win32/webview2_environment.h"

namespace quorila::shell {

namespace webview2 {

// Whether a WebView2 runtime is installed for this user: the loader's
// version query, with no browser folder of our own, succeeds.
bool runtime_installed();

}  // namespace webview2

class WebView2Host final : public WebView {
 public:
  // Runs a task on the main thread, in a message posted to a window;
  // callable from any thread.
  using PostToMain = std::function<void(std::function<void()>)>;

  // Creates the web view in a container window filling `parent`'s client
  // area (see above). Failures of the runtime read "WebView2 error: ...".
  static Result<std::unique_ptr<WebView2Host>> create(HWND parent, WebViewOptions options,
                                                      webview2::EnvironmentSettings settings,
                                                      PostToMain post_to_main);
  // Closes the web view (see close()).
  ~WebView2Host() override;
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  void navigate(const std::string& url) override;
  void execute_script(const std::string& source) override;
  // The address of the current document; before the first one, the last
  // address asked for.
  std::string current_url() const override;
  void terminate_page_process() override;
  // The runtime never says that a hung page answers again; it repeats its
  // report while the hang lasts (about every 15 s).
  HangReports hang_reports() const override;
  void ask_about_hang(HangQuestion question, std::function<void(HangAnswer)> answered) override;
  void withdraw_hang_question() override;

  // The parent window's client area changed size (WM_SIZE).
  void parent_resized();
  // The parent window moved (WM_MOVE, WM_MOVING), so pop-ups the engine
  // draws (menus, pickers) follow it.
  void parent_moved();
  // The parent window received the keyboard focus (WM_SETFOCUS): pass it on
  // to the page.
  void focus();
  // The parent window was activated (Alt+Tab, its taskbar button, a click)
  // or deactivated (WM_ACTIVATE): reported to the host, and on activation
  // the keyboard focus goes back to the page. Windows may hand the focus
  // straight to the engine's own child window then, so that the parent never
  // sees WM_SETFOCUS. Whether the page has the focus now.
  bool activated(bool active);
  // The user asks to close the window: the page's beforeunload handler may
  // ask first (the runtime's own question). `close_window` runs, from a
  // posted message, once the page lets the window go: at once for a page
  // without such a handler, never when the user stays. A page reported hung,
  // or a web view that is not ready, does not hold the window.
  void try_close(std::function<void()> close_window);
  // Closes the web view and stops all handlers; to be called while the
  // parent window still exists (WM_DESTROY). Idempotent.
  void close();

  class Core;

 private:
  WebView2Host(std::shared_ptr<Core> core, HWND parent, PostToMain post)
      : core_(std::move(core)), hang_(parent, std::move(post)) {}
  std::shared_ptr<Core> core_;
  win32::HangDialog hang_;
};

}  // namespace quorila::shell
