/*
 * Shows web notifications through the session bus and keeps both sides in step. One shared object
 * takes each notification, holds it until the service's capabilities are known, then sends it; the
 * asynchronous answer brings the id under which it is remembered. From then on a click or a close
 * reported by the service is passed to the page's notification, and a close by the page withdraws
 * the one on the desktop. Since a page may close a notification at any point on this way, a mark
 * on the object is checked before sending and again when the id arrives.
 */
#include "shell/gtk/desktop_notifications.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "shell/environment/notification_text.h"

namespace quorila::shell::gtk {
namespace {

// Tells the page that `notification` could not be shown (its "error"
// event, see notification_failure.js) and closes it.
void notification_failed(WebKitWebView* view, WebKitNotification* notification) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // A string in a GVariant cannot be null, so a missing tag travels as an empty one.
  const gchar* tag = webkit_notification_get_tag(notification);
  g_variant_dict_insert(&arguments, "title", "s", webkit_notification_get_title(notification));
  g_variant_dict_insert(&arguments, "body", "s", webkit_notification_get_body(notification));
  g_variant_dict_insert(&arguments, "tag", "s", tag ? tag : "");
  // The dictionary's keys become the variables title, body and tag of this script; the check
  // before && makes it do nothing in a page that lacks the function.
  static constexpr char kFailed[] =
      "window.__QUORILA_NOTIFICATION_FAILED__ && "
      "window.__QUORILA_NOTIFICATION_FAILED__(title, body, tag);";
  webkit_web_view_call_async_javascript_function(view, kFailed, -1, g_variant_dict_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  webkit_notification_close(notification);
}

// The desktop's notification service; see desktop_notifications.h.
class DesktopNotifications {
 public:
  // Created at the first notification and never destroyed, so callbacks that arrive late can still
  // use it.
  static DesktopNotifications& instance() {
    static DesktopNotifications* notifications = new DesktopNotifications();
    return *notifications;
  }

  void show(WebKitWebView* view, WebKitNotification* notification) {
    if (!bus_) {
      notification_failed(view, notification);
      return;
    }
    // Connected before anything is queued or sent, so that a close during either wait leaves its
    // mark.
    g_signal_connect(notification, "closed", G_CALLBACK(&on_closed_by_page), nullptr);
    // Kept until the service has answered.
    auto* pending = new Pending{WEBKIT_WEB_VIEW(g_object_ref(view)),
                                WEBKIT_NOTIFICATION(g_object_ref(notification))};
    if (capabilities_ == Capabilities::Known) {
      notify(pending);
      return;
    }
    // How the body is to be written depends on what the service reads, which
    // it is asked once; the notifications wait for its answer.
    waiting_.push_back(pending);
    // Only the first notification asks; those that come while the answer is due just join the
    // queue.
    if (capabilities_ == Capabilities::Unasked) {
      capabilities_ = Capabilities::Asking;
      g_dbus_connection_call(bus_, kName, kPath, kName, "GetCapabilities", nullptr,
                             G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             &on_capabilities, nullptr);
    }
  }

 private:
  static constexpr char kName[] = "org.freedesktop.Notifications";
  static constexpr char kPath[] = "/org/freedesktop/Notifications";
  static constexpr char kIdKey[] = "quorila-desktop-notification";
  static constexpr char kClosedKey[] = "quorila-desktop-notification-closed";

  // Owns one reference to each object. Whoever finishes with it drops both and deletes it:
  // notify() for a notification already closed, otherwise on_notified().
  struct Pending {
    WebKitWebView* view;
    WebKitNotification* notification;
  };

  // Unasked becomes Asking with the first notification and Known with the reply, even a failed
  // one; a new owner of the service's name turns Known back into Unasked.
  enum class Capabilities { Unasked, Asking, Known };

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
    auto& self = instance();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    std::vector<std::string> capabilities;
    if (reply) {
      GVariantIter* names = nullptr;
      g_variant_get(reply, "(as)", &names);
      // "&s" lends strings that belong to the reply, so they are copied into the vector before the
      // reply is released.
      const gchar* name = nullptr;
      while (g_variant_iter_next(names, "&s", &name)) capabilities.emplace_back(name);
      g_variant_iter_free(names);
      g_variant_unref(reply);
      self.markup_ = reads_body_markup(capabilities);
    } else {
      // Not known: written so that it shows as the page wrote it either way
      // but for the escapes, and never as the page's markup.
      std::fprintf(stderr, "notification service's capabilities not known: %s\n", error->message);
      g_error_free(error);
      self.markup_ = true;
    }
    self.capabilities_ = Capabilities::Known;
    // The queue is emptied before anything is sent; the clear() is there because a moved-from
    // vector has no guaranteed content.
    auto waiting = std::move(self.waiting_);
    self.waiting_.clear();
    for (Pending* pending : waiting) self.notify(pending);
  }

  // Takes over `pending`: frees it here if the page has closed the notification, else passes it on
  // to on_notified() with the call.
  void notify(Pending* pending) {
    WebKitNotification* notification = pending->notification;
    if (g_object_get_data(G_OBJECT(notification), kClosedKey)) {
      // The page closed it while it waited.
      g_object_unref(pending->view);
      g_object_unref(notification);
      delete pending;
      return;
    }
    // A notification with the tag of one that shows replaces it.
    guint32 replaces = 0;
    const gchar* tag = webkit_notification_get_tag(notification);
    if (tag && *tag) {
      // Without a match `replaces` stays 0, which asks the service for a new notification. With
      // several matches the highest id wins, as the map is in ascending order: ids 4 and 7 with
      // the same tag give 7.
      for (const auto& [id, shown] : shown_) {
        if (g_strcmp0(webkit_notification_get_tag(shown), tag) == 0) replaces = id;
      }
    }
    const gchar* name = g_get_prgname();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions go as pairs of key and label; on_signal() compares the key "default" when the user
    // clicks.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (name) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(name));
    const gchar* body = webkit_notification_get_body(notification);
    const std::string text = notification_body(body ? body : "", markup_);
    const gchar* title_of_page = webkit_notification_get_title(notification);
    const std::string title = notification_title(title_of_page ? title_of_page : "");
    // Building the tuple uses up both builders and copies the strings, so `title` and `text` may
    // end with this function while the call is still under way. The final -1 leaves the display
    // time to the service.
    GVariant* arguments = g_variant_new(
        "(susssasa{sv}i)", g_get_application_name() ? g_get_application_name() : "", replaces,
        name ? name : "", title.c_str(), text.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus_, kName, kPath, kName, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_notified, pending);
  }

  // Connecting blocks until the bus answers or fails. Without a bus the pointer stays null, and
  // show() reports each notification as failed.
  DesktopNotifications() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (!bus_) return;
    // The null member name subscribes to every signal of the interface; on_signal() picks out the
    // two it handles.
    g_dbus_connection_signal_subscribe(bus_, kName, kName, nullptr, kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
    // What a service reads is its own: one that takes the name (a restart,
    // another desktop's, the first one after none) is asked again.
    g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                       "NameOwnerChanged", "/org/freedesktop/DBus", kName,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &on_owner_changed, this, nullptr);
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, gpointer self_ptr) {
    auto* self = static_cast<DesktopNotifications*>(self_ptr);
    if (self->capabilities_ == Capabilities::Known) self->capabilities_ = Capabilities::Unasked;
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    auto& self = instance();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      std::fprintf(stderr, "notification not shown: %s\n", error->message);
      g_error_free(error);
      // This closes the notification and so runs on_closed_by_page(), which finds no entry for it;
      // `pending` still holds both objects until the end of this function.
      notification_failed(pending->view, pending->notification);
    } else {
      guint32 id = 0;
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
      if (g_object_get_data(G_OBJECT(pending->notification), kClosedKey)) {
        self.withdraw(id);  // the page closed it meanwhile
      } else {
        g_object_set_data(G_OBJECT(pending->notification), kIdKey, GUINT_TO_POINTER(id));
        // A replacement can come back with the id it replaced: if A is shown as 7 and B replaces
        // it as 7, A's reference is dropped here and B takes the entry.
        if (auto old = self.shown_.find(id); old != self.shown_.end()) g_object_unref(old->second);
        self.shown_[id] = WEBKIT_NOTIFICATION(g_object_ref(pending->notification));
      }
    }
    g_object_unref(pending->view);
    g_object_unref(pending->notification);
    delete pending;
  }

  // The page's close() (or the engine, when the page goes away).
  static void on_closed_by_page(WebKitNotification* notification, gpointer) {
    // Marked before the lookup, because a notification still waiting or being sent has no entry
    // yet; notify() or on_notified() then acts on the mark.
    g_object_set_data(G_OBJECT(notification), kClosedKey, GINT_TO_POINTER(1));
    const guint32 id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(notification), kIdKey));
    auto& self = instance();
    const auto found = self.shown_.find(id);
    // Comparing the object matters after a replacement: A still carries id 7 when the entry
    // belongs to B, and closing A must not withdraw B.
    if (found == self.shown_.end() || found->second != notification) return;
    self.shown_.erase(found);
    self.withdraw(id);
    g_object_unref(notification);
  }

  void withdraw(guint32 id) {
    g_dbus_connection_call(bus_, kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer self_ptr) {
    auto* self = static_cast<DesktopNotifications*>(self_ptr);
    guint32 id = 0;
    // The type is checked first because g_variant_get() requires a value that matches its format
    // string.
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      const auto found = self->shown_.find(id);
      // The engine runs the page's click handler; the window comes to the
      // front (see present_window_of).
      if (found != self->shown_.end() && g_strcmp0(action, "default") == 0) {
        webkit_notification_clicked(found->second);
      }
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      g_variant_get(parameters, "(uu)", &id, nullptr);
      const auto found = self->shown_.find(id);
      if (found == self->shown_.end()) return;
      WebKitNotification* notification = found->second;
      // The entry goes before the close below, which runs on_closed_by_page(): with the entry
      // still there, that would withdraw the notification and drop the reference a second time.
      self->shown_.erase(found);
      // Gone from the desktop: the page's notification closes too.
      webkit_notification_close(notification);
      g_object_unref(notification);
    }
  }

  GDBusConnection* bus_;
  Capabilities capabilities_ = Capabilities::Unasked;
  // Meaningful only while capabilities_ is Known.
  bool markup_ = false;
  std::vector<Pending*> waiting_;
  // Notifications on the desktop by the service's id; each entry owns one reference, released
  // wherever the entry is removed or overwritten.
  std::map<guint32, WebKitNotification*> shown_;
};

}  // namespace

void show_at_desktop(WebKitWebView* view, WebKitNotification* notification) {
  DesktopNotifications::instance().show(view, notification);
}

}  // namespace quorila::shell::gtk
