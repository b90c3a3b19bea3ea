// Web permissions on WebKitGTK, which refuses every request no handler
// answers: the service's pages ask the user through a bar above the page,
// the answers are kept per site in the data folder, the Permissions API and
// Notification.permission read them back, and the page's context menu offers
// "Site permissions…" to see and forget them. What is asked, allowed or
// refused is decided in shell/permissions.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/permission_bar.h"
#include "shell/permissions/decision_file.h"
#include "shell/permissions/site_permissions.h"

namespace quorila::shell::gtk {

// Which pages may ask: the rule gets the committed top-level address.
using MayAskPermissions = std::function<bool(const std::string& top_level_url)>;

// The decisions of every view of one web context, kept in `file` (in memory
// only without one; see permissions::DecisionFile). The file is read when
// first needed: when the engine starts a page process (it hands the
// notification decisions to it) or a page asks; and again whenever another
// program has changed it.
class PermissionKeeper {
 public:
  PermissionKeeper(WebKitWebContext* context, std::optional<std::string> file);
  ~PermissionKeeper();
  PermissionKeeper(const PermissionKeeper&) = delete;
  PermissionKeeper& operator=(const PermissionKeeper&) = delete;

  const permissions::PermissionStore& store();
  // Keeps the user's answer (permissions::kinds_to_keep says what of it).
  void remember(const std::string& site, const std::vector<permissions::Kind>& kinds,
                permissions::Choice choice);
  // Forgets the site's decisions and returns them.
  std::vector<std::pair<permissions::Kind, permissions::Choice>> forget(const std::string& site);

 private:
  static void on_initialize_notifications(WebKitWebContext*, gpointer self);
  void hand_notification_decisions();

  WebKitWebContext* context_;
  std::optional<permissions::DecisionFile> file_;
  permissions::PermissionStore memory_;
  bool read_ = false;
};

// One view's side: its question bar, its permission requests and queries,
// the context-menu entry and its notifications.
class ViewPermissions {
 public:
  // Connects to `view`; connect it before other handlers of the view's
  // "web-process-terminated" (a page process ended on purpose here is not
  // reported on).
  // `own_scripts`: adds its start-up script to the view's content manager
  // (not for a view that shares another's).
  ViewPermissions(PermissionKeeper& keeper, WebKitWebView* view, MayAskPermissions may_ask,
                  bool own_scripts = true);
  ~ViewPermissions();
  ViewPermissions(const ViewPermissions&) = delete;
  ViewPermissions& operator=(const ViewPermissions&) = delete;

  // The view with the question bar above it: what goes into the window.
  GtkWidget* content() const { return box_; }
  // Whether the user is being asked something for this view. The engine
  // holds some requests' page process until they are answered (reading the
  // clipboard), so the page may look hung meanwhile.
  bool asking() const { return bar_.asking(); }
  // Called when the last question has been answered or withdrawn.
  void on_settled(std::function<void()> settled) { bar_.on_settled(std::move(settled)); }

  // Sets up `view` (a popup without a WebKitView) with permissions of its
  // own, owned by the view; returns what goes into its window.
  // `own_scripts`: the popup has a content manager of its own (a link's
  // popup), not its opener's (a script's).
  static GtkWidget* attach_to_popup(PermissionKeeper& keeper, GtkWidget* view,
                                    MayAskPermissions may_ask, bool own_scripts);

 private:
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer self);
  static void on_site_permissions(GSimpleAction*, GVariant*, gpointer self);

  bool may_ask() const;
  void show_site_permissions();
  void forget_site(const std::string& site);

  PermissionKeeper& keeper_;
  WebKitWebView* view_;
  MayAskPermissions may_ask_;
  // The top-level address of the committed document: who asks is decided
  // by it, never by an address that is still loading.
  std::string committed_;
  QuestionBar bar_;
  GtkWidget* box_;
  GSimpleAction* action_;
  GtkWidget* dialog_ = nullptr;
  // Set while the page process is ended on purpose to start afresh.
  std::optional<std::string> restarting_at_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorila::shell::gtk
