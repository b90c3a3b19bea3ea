// The GTK backend's web view: a WebKitGTK view set up from WebViewOptions.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

#include "shell/gtk/browser_keys.h"
#include "shell/gtk/desktop_reporter.h"
#include "shell/gtk/focus_return.h"
#include "shell/gtk/hang_bar.h"
#include "shell/gtk/outside_drops.h"
#include "shell/gtk/site_permissions.h"
#include "shell/webview.h"

namespace quorila::shell::gtk {

// Where the engine keeps the user's browsing data (cookies, local storage,
// IndexedDB) and its cache. Both folders exist when the engine is made.
struct EngineStorage {
  std::string data_folder;
  std::string cache_folder;
};

// Process-wide engine state: one web context (sandboxed web processes) with
// the custom schemes of every view registered on it. Without storage the
// engine keeps nothing on disk.
class Engine {
 public:
  Engine(std::function<void(std::function<void()>)> post_to_main,
         std::optional<EngineStorage> storage);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WebKitWebContext* context() const { return context_; }
  const std::function<void(std::function<void()>)>& post_to_main() const { return post_; }
  // Whether the engine shows `url` itself (rather than failing on it).
  bool shows(const std::string& url) const;
  // Makes requests for `scheme` reach the view that issued them.
  void register_scheme(const std::string& scheme);
  // The web permissions the user has decided, kept in the data folder.
  PermissionKeeper& permissions() { return *permissions_; }

 private:
  WebKitWebContext* context_;
  std::function<void(std::function<void()>)> post_;
  std::vector<std::string> schemes_;
  std::unique_ptr<PermissionKeeper> permissions_;
};

class WebKitView final : public WebView {
  friend class Engine;

 public:
  // Creates the view inside `container` (a GtkWindow) and starts loading.
  WebKitView(Engine& engine, GtkWidget* container, WebViewOptions options);
  ~WebKitView() override;
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  void navigate(const std::string& url) override;
  void execute_script(const std::string& source) override;
  std::string current_url() const override;
  void terminate_page_process() override;
  // The engine reports both directions: unresponsive, and answering again.
  HangReports hang_reports() const override { return HangReports{}; }
  void ask_about_hang(HangQuestion question, std::function<void(HangAnswer)> answered) override;
  void withdraw_hang_question() override;

  // The user asks to close the window: the page's beforeunload handler may
  // ask first (the engine's own question). `close_window` runs, from the
  // main loop, once the page lets the window go: at once for a page without
  // such a handler, never when the user stays. A page that does not answer
  // (hung, or gone) does not hold the window.
  void try_close(std::function<void()> close_window);

  WebKitWebView* widget() const { return view_; }
  // Routes one custom-scheme request of this view to its handler.
  void handle_scheme_request(WebKitURISchemeRequest* request);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  void let_window_close();
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self);
  static void on_responsive_changed(WebKitWebView*, GParamSpec*, gpointer self);
  void report_responsiveness();

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                 gpointer self);
  bool decide_navigation(WebKitNavigationPolicyDecision* decision);
  bool decide_response(WebKitResponsePolicyDecision* decision);
  bool decide_new_window(WebKitNavigationPolicyDecision* decision);
  // `user_gesture`: the navigation action's flag (see NewWindowRequest).
  void ask_new_window(const std::string& url, WindowFeatures features, bool user_gesture,
                      std::function<void(Decision)> act);

  Engine& engine_;
  WebViewOptions options_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool unresponsive_ = false;
  // The address asked for only to connect to its server, until the view's
  // first navigation decision.
  std::string preconnecting_;
  std::unique_ptr<BrowserKeys> keys_;
  std::unique_ptr<OutsideDrops> drops_;
  std::unique_ptr<ViewPermissions> permissions_;
  std::unique_ptr<DesktopReporter> desktop_;
  std::unique_ptr<FocusReturn> focus_;
  HangBar hang_bar_;
  GtkWidget* box_ = nullptr;  // the hang bar above the view and its permission bar
  // The user's close waiting for the page's word, and whether the page put
  // its beforeunload question meanwhile.
  std::function<void()> close_window_;
  bool page_asked_to_stay_ = false;
  std::string committed_url_;  // of the top-level document
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A plain popup window of the engine: no guards, scripts or local origin.
// It owns itself and goes away when closed.
void open_popup(Engine& engine, const std::string& url, const MayAskPermissions& may_ask);

}  // namespace quorila::shell::gtk
