/*
 * Turns a web view's permission requests into an immediate answer or a question in the bar, and
 * feeds what was decided back to the engine. A request is described, judged against the committed
 * address and the stored decisions, and then allowed, refused or asked about. The user's answer
 * goes to the keeper, which stores it and hands the notification decisions on for later page
 * processes. Queries, notifications and the dialog read the same store and go by the same
 * committed address, which changes when a document commits or the page process ends. Views hold
 * the keeper by reference, so it must outlive them.
 */
#include "shell/gtk/site_permissions.h"

#include <cstdio>

#include "base/startup_trace.h"
#include "shell/gtk/desktop_notifications.h"
#include "shell/gtk/notification_failure_js.h"

namespace quorila::shell::gtk {
namespace {

namespace perms = permissions;

constexpr char kPopupKey[] = "quorila-popup-permissions";

// The engine gives each sort of request its own GObject type, so type checks pick the RequestType.
// A type not listed ends as Unknown and still goes through perms::decide, whose verdict then
// applies.
perms::PermissionRequest describe(WebKitPermissionRequest* request) {
  using perms::RequestType;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {RequestType::Notifications};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {RequestType::Location};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {RequestType::ClipboardRead};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {RequestType::PointerLock};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {RequestType::MediaKeySystem};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    return {RequestType::StorageAccess};
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {RequestType::DeviceInfo};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // The flags stand in the order audio, video, display: a request for the camera alone gives
    // false, true, false. Comparing with FALSE makes real bools, since a gboolean is an int and
    // may not be narrowed inside braces.
    return {RequestType::Media, webkit_user_media_permission_is_for_audio_device(media) != FALSE,
            webkit_user_media_permission_is_for_video_device(media) != FALSE,
            webkit_user_media_permission_is_for_display_device(media) != FALSE};
  }
  return {RequestType::Unknown};
}

void present_window_of(WebKitNotification*, gpointer view) {
  // For a view that is in no window this returns the topmost widget there is, hence the check
  // before presenting it.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(toplevel)) gtk_window_present(GTK_WINDOW(toplevel));
}

}  // namespace

// The context is kept without a reference and the destructor still uses it to disconnect, so it
// must outlive the keeper.
PermissionKeeper::PermissionKeeper(WebKitWebContext* context, std::optional<std::string> file)
    : context_(context) {
  if (file) {
    file_.emplace(*file,
                  [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }
  // The engine asks for the notification decisions when it starts a page
  // process, so that Notification.permission reads them at once.
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebContext.initialize-notification-permissions.html
  g_signal_connect(context_, "initialize-notification-permissions",
                   G_CALLBACK(&on_initialize_notifications), this);
}

PermissionKeeper::~PermissionKeeper() { g_signal_handlers_disconnect_by_data(context_, this); }

const perms::PermissionStore& PermissionKeeper::store() {
  const perms::PermissionStore& store = file_ ? file_->current() : memory_;
  if (!read_) {
    // Marked once, after the first fetch above, so the startup trace shows when the decisions were
    // first available; later calls leave no mark.
    read_ = true;
    trace_startup("permissions-read");
  }
  return store;
}

void PermissionKeeper::remember(const std::string& site, const std::vector<perms::Kind>& kinds,
                                perms::Choice choice) {
  // May leave nothing to keep; then the store stays as it is and the engine is told nothing.
  const auto kept = perms::kinds_to_keep(kinds, choice);
  if (kept.empty()) return;
  if (file_) {
    file_->set(site, kept, choice);
  } else {
    for (perms::Kind kind : kept) memory_.set(site, kind, choice);
  }
  // Hands over the full lists again after the change, so that a page process started next begins
  // with this answer.
  hand_notification_decisions();
}

std::vector<std::pair<perms::Kind, perms::Choice>> PermissionKeeper::forget(
    const std::string& site) {
  std::vector<std::pair<perms::Kind, perms::Choice>> decisions;
  if (file_) {
    decisions = file_->clear(site);
  } else {
    // Read before clearing, because the caller needs to know what was dropped: forget_site chooses
    // between a reload and a new process by it.
    decisions = memory_.decisions(site);
    memory_.clear(site);
  }
  if (!decisions.empty()) hand_notification_decisions();
  return decisions;
}

void PermissionKeeper::on_initialize_notifications(WebKitWebContext*, gpointer self) {
  static_cast<PermissionKeeper*>(self)->hand_notification_decisions();
}

void PermissionKeeper::hand_notification_decisions() {
  // Fetched once, so that both lists come from the same reading even if the file changes
  // meanwhile. A site without a notification decision is in neither list: with two sites allowed
  // and one blocked, the lists hold two origins and one.
  const auto& store = this->store();
  auto origins = [&](perms::Choice choice) {
    GList* list = nullptr;
    for (const auto& site : store.sites_with(perms::Kind::Notifications, choice)) {
      list = g_list_prepend(list, webkit_security_origin_new_for_uri(site.c_str()));
    }
    return list;
  };
  GList* allowed = origins(perms::Choice::Allow);
  GList* blocked = origins(perms::Choice::Block);
  // Only page processes started from now on get these; a running one keeps
  // what it had (see forget_site).
  webkit_web_context_initialize_notification_permissions(context_, allowed, blocked);
  // The lists and the origins in them are still owned here after the call, so each origin is
  // released along with its list node.
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(&webkit_security_origin_unref));
  g_list_free_full(blocked, reinterpret_cast<GDestroyNotify>(&webkit_security_origin_unref));
}

ViewPermissions::ViewPermissions(PermissionKeeper& keeper, WebKitWebView* view,
                                 MayAskPermissions may_ask, bool own_scripts)
    : keeper_(keeper), view_(view), may_ask_(std::move(may_ask)) {
  if (own_scripts) {
    // Copied by its length, so the array needs no ending zero; c_str() below supplies the one the
    // engine reads up to.
    const std::string source(reinterpret_cast<const char*>(embedded::kNotificationFailureJs),
                             sizeof embedded::kNotificationFailureJs);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The manager runs the script in every view that uses it, so adding it again for a view that
    // shares one would run it twice in each page.
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
  }
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Takes over the new box's floating reference, so the box stays valid until the destructor, even
  // if its window lets go of it first.
  g_object_ref_sink(box_);
  gtk_box_pack_start(GTK_BOX(box_), bar_.widget(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  bar_.reach_from(GTK_WIDGET(view_));

  // Camera and microphone reach pages only with media streams on.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
#if defined(QUORILA_MOCK_CAPTURE)
  // Test builds only: the engine's own stand-in camera and microphone.
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif

  action_ = g_simple_action_new("site-permissions", nullptr);
  g_signal_connect(action_, "activate", G_CALLBACK(&on_site_permissions), this);

  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebView.permission-request.html
  g_signal_connect(view_, "permission-request", G_CALLBACK(&on_permission_request), this);
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebView.query-permission-state.html
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(&on_query), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&on_context_menu), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(&on_show_notification), this);
}

ViewPermissions::~ViewPermissions() {
  *alive_ = false;
  // These handlers carry a plain pointer to this object, so they go before anything they use is
  // torn down.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(action_, this);
  g_object_unref(action_);
  // Destroying the dialog writes null to dialog_ through its "destroy" handler, so it has to
  // happen while this object still exists.
  if (dialog_) gtk_widget_destroy(dialog_);
  // Removed first, or dropping the questions below would call back into an owner that may be going
  // away itself.
  bar_.on_settled(nullptr);
  bar_.drop_all();  // waiting requests are refused
  g_object_unref(box_);
}

GtkWidget* ViewPermissions::attach_to_popup(PermissionKeeper& keeper, GtkWidget* view,
                                            MayAskPermissions may_ask, bool own_scripts) {
  auto* permissions =
      new ViewPermissions(keeper, WEBKIT_WEB_VIEW(view), std::move(may_ask), own_scripts);
  g_object_set_data_full(G_OBJECT(view), kPopupKey, permissions,
                         [](gpointer p) { delete static_cast<ViewPermissions*>(p); });
  // The constructor has already packed the view into this box, so the caller puts the box into the
  // window, not the view.
  return permissions->content();
}

// Without a rule no page may ask. The rule is called afresh each time, so its answer follows the
// committed address.
bool ViewPermissions::may_ask() const { return may_ask_ && may_ask_(committed_); }

// Returns TRUE on every path: the request is either answered here or held by the question's
// callback, and the engine must not apply its own refusal meanwhile.
gboolean ViewPermissions::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                                gpointer self_ptr) {
  auto* self = static_cast<ViewPermissions*>(self_ptr);
  const perms::Verdict verdict =
      perms::decide(describe(request), self->committed_, self->may_ask(), self->keeper_.store());
  if (verdict.outcome == perms::Outcome::Allow) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  const auto site = perms::site_of(self->committed_);
  // Anything left after this is a question, which needs a site to name and to store the answer
  // under; without one the request is refused.
  if (verdict.outcome == perms::Outcome::Refuse || !site) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // The request stays referenced until it is answered; a page that goes
  // away first has it refused (QuestionBar::drop_all).
  g_object_ref(request);
  // The callback takes the keeper and copies of the origin and kinds instead of this object, so an
  // answer is filed under the site that asked, whatever committed_ says by then.
  PermissionKeeper* keeper = &self->keeper_;
  self->bar_.ask(
      perms::question_text(*site, verdict.kinds),
      [request, keeper, origin = site->origin, kinds = verdict.kinds](QuestionBar::Answer answer) {
        if (answer == QuestionBar::Answer::Allow) {
          keeper->remember(origin, kinds, perms::Choice::Allow);
          webkit_permission_request_allow(request);
        } else {
          // Only Block is remembered. Dismissed, from the close button or a withdrawn question,
          // refuses this one request and stores nothing.
          if (answer == QuestionBar::Answer::Block) {
            keeper->remember(origin, kinds, perms::Choice::Block);
          }
          webkit_permission_request_deny(request);
        }
        // Balances the reference taken before asking. The bar takes a question off its queue
        // before calling back, so this runs once.
        g_object_unref(request);
      });
  return TRUE;
}

gboolean ViewPermissions::on_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                                   gpointer self_ptr) {
  auto* self = static_cast<ViewPermissions*>(self_ptr);
  const gchar* name = webkit_permission_state_query_get_name(query);
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  // The origin that asks is passed on beside the top-level address, since a frame inside the page
  // can have a different one.
  gchar* asking = origin ? webkit_security_origin_to_string(origin) : nullptr;
  const auto state = perms::query_state(name ? name : "", asking ? asking : "", self->committed_,
                                        self->may_ask(), self->keeper_.store());
  g_free(asking);
  // No state means the query is not decided here; FALSE leaves it to the engine.
  if (!state) return FALSE;
  webkit_permission_state_query_finish(
      query, *state == perms::QueryState::Granted  ? WEBKIT_PERMISSION_STATE_GRANTED
             : *state == perms::QueryState::Denied ? WEBKIT_PERMISSION_STATE_DENIED
                                                   : WEBKIT_PERMISSION_STATE_PROMPT);
  return TRUE;
}

void ViewPermissions::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                      gpointer self_ptr) {
  // Earlier stages belong to a load that may still fail or redirect, while the old document and
  // its questions remain.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<ViewPermissions*>(self_ptr);
  const gchar* uri = webkit_web_view_get_uri(view);
  self->committed_ = uri ? uri : "";
  // Questions of the document that has gone are withdrawn.
  self->bar_.drop_all();
}

void ViewPermissions::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                            gpointer self_ptr) {
  auto* self = static_cast<ViewPermissions*>(self_ptr);
  // No document is there until the next commit, so nothing is judged by the old address. This and
  // the withdrawal below apply to a crash as well as to a deliberate end.
  self->committed_.clear();
  self->bar_.drop_all();
  if (!self->restarting_at_) return;
  // Ended here on purpose: the page loads again in a new process, and
  // nobody else hears of it.
  const std::string url = std::move(*self->restarting_at_);
  // Moving the string out leaves the optional set, so it is reset by hand; otherwise a later crash
  // would pass for a deliberate end and be hidden from the other handlers.
  self->restarting_at_.reset();
  g_signal_stop_emission_by_name(view, "web-process-terminated");
  webkit_web_view_load_uri(view, url.c_str());
}

gboolean ViewPermissions::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult*, gpointer self_ptr) {
  auto* self = static_cast<ViewPermissions*>(self_ptr);
  if (!self->may_ask()) return FALSE;
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                       G_ACTION(self->action_), "Site permissions\u2026", nullptr));
  // FALSE lets the engine show its menu with the added entry; TRUE would suppress the menu.
  return FALSE;
}

gboolean ViewPermissions::on_show_notification(WebKitWebView* view,
                                               WebKitNotification* notification,
                                               gpointer self_ptr) {
  // The page process goes by the decisions it was handed when it started;
  // another program on the profile may have changed them since. (A
  // document with no site of its own, such as a script's blank pop-up, is
  // left to the page process.)
  auto* self = static_cast<ViewPermissions*>(self_ptr);
  const auto site = perms::site_of(self->committed_);
  if (site &&
      self->keeper_.store().get(site->origin, perms::Kind::Notifications) != perms::Choice::Allow) {
    // A site with no decision ends here just as a blocked one does. TRUE tells the engine the
    // notification has been dealt with, so nothing appears.
    return TRUE;
  }
  // Clicking it brings the window to the front (the engine then runs the
  // page's click handler).
  g_signal_connect_object(notification, "clicked", G_CALLBACK(&present_window_of), view,
                          static_cast<GConnectFlags>(0));
  // Inside a sandbox the engine goes through the desktop portal, with the
  // page's icon; otherwise the desktop's notification service is called
  // here (the engine gives the host no icon).
  if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS)) return FALSE;
  show_at_desktop(view, notification);
  return TRUE;
}

void ViewPermissions::on_site_permissions(GSimpleAction*, GVariant*, gpointer self_ptr) {
  static_cast<ViewPermissions*>(self_ptr)->show_site_permissions();
}

// Shows the decisions as they are when it opens; the text is not updated while the dialog stays
// open.
void ViewPermissions::show_site_permissions() {
  const auto site = perms::site_of(committed_);
  if (!site || !may_ask()) return;
  if (dialog_) gtk_widget_destroy(dialog_);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  // Not modal: the page goes on while it is open.
  dialog_ = gtk_dialog_new_with_buttons(
      "Site permissions", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      GTK_DIALOG_DESTROY_WITH_PARENT, "_Close", GTK_RESPONSE_CLOSE, nullptr);
  const auto decisions = keeper_.store().decisions(site->origin);
  // The mnemonic is L because "_Close" already uses C. The button is greyed out when there is
  // nothing to forget.
  GtkWidget* clear = gtk_dialog_add_button(GTK_DIALOG(dialog_), "C_lear", GTK_RESPONSE_REJECT);
  gtk_widget_set_sensitive(clear, !decisions.empty());

  // The heading ends with a line break and each entry begins with one, which leaves a blank line
  // between them: a single blocked kind gives the heading, an empty line, then its label and
  // "blocked".
  std::string text = "Permissions of " + site->label + ":\n";
  if (decisions.empty()) text += "\nNothing is remembered for this site.";
  for (const auto& [kind, choice] : decisions) {
    text += "\n" + std::string(perms::kind_label(kind)) + ": " +
            (choice == perms::Choice::Allow ? "allowed" : "blocked");
  }
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_margin_start(label, 12);
  gtk_widget_set_margin_end(label, 12);
  gtk_widget_set_margin_top(label, 12);
  gtk_widget_set_margin_bottom(label, 12);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog_))), label);

  // The site is copied because the page can move on while the dialog is open; Clear then still
  // applies to the site that the dialog lists.
  struct Context {
    ViewPermissions* self;
    std::weak_ptr<bool> alive;
    std::string site;
  };
  g_signal_connect_data(
      dialog_, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* context = static_cast<Context*>(data);
        const auto alive = context->alive.lock();
        // The object is touched only while it still exists: its destructor sets the flag to false,
        // and the weak pointer finds nothing once the flag itself is gone.
        if (alive && *alive) {
          context->self->dialog_ = nullptr;
          if (response == GTK_RESPONSE_REJECT) context->self->forget_site(context->site);
        }
        // A response does not close a GtkDialog by itself. Destroying it also releases the
        // handler, which deletes the Context.
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      new Context{this, alive_, site->origin},
      [](gpointer data, GClosure*) { delete static_cast<Context*>(data); },
      static_cast<GConnectFlags>(0));
  // Covers a dialog that goes without a response, such as together with its parent window: dialog_
  // becomes null, so nobody destroys it a second time.
  g_signal_connect(dialog_, "destroy", G_CALLBACK(&gtk_widget_destroyed), &dialog_);
  gtk_widget_show_all(dialog_);
}

// Forgets the site, then lets the page start over. Had it location and notification decisions, the
// page process is replaced; had it location alone, a reload is enough, as other requests are
// judged by the store each time.
void ViewPermissions::forget_site(const std::string& site) {
  const auto forgotten = keeper_.forget(site);
  if (forgotten.empty()) return;
  bool notifications = false;
  for (const auto& [kind, choice] : forgotten) {
    if (kind == perms::Kind::Notifications) notifications = true;
  }
  // The page asks again once it loads afresh. Its page process keeps the
  // notification decision it started with, so then it starts a new one.
  if (notifications && !committed_.empty()) {
    // Set before the process is ended, since on_process_terminated recognises a deliberate end by
    // it. It is a copy because that handler clears committed_ before loading the address again.
    restarting_at_ = committed_;
    webkit_web_view_terminate_web_process(view_);
    return;
  }
  webkit_web_view_reload(view_);
}

}  // namespace quorila::shell::gtk
