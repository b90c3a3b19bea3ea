// The Linux backend's web view with the real engine on a virtual display:
// pages from a local HTTP server and the local scheme, the window's pop-up
// decision, permission questions in turn, notifications at a stand-in of the
// desktop's notification service (on a session bus of the test's own),
// downloads and what they leave behind, a page that stops answering, and the
// keys and buttons the window answers. The program's folders (home, data,
// downloads) are a temporary folder of the test's.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/gtk/downloads.h"
#include "shell/gtk/launcher_entry.h"
#include "shell/gtk/webkit_view.h"
#include "shell/permissions/site_permissions.h"

namespace quorila::shell::gtk {
namespace {

namespace fs = std::filesystem;
namespace perms = permissions;

// Turns the main loop until `done` holds or a generous time has passed.
bool pump_until(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
  const gint64 end = g_get_monotonic_time() + std::chrono::microseconds(limit).count();
  // Wakes the loop now and then, so that the time limit is seen.
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = done();
  while (!met && g_get_monotonic_time() < end) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

// Runs every task that is ready, without waiting for any.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Widgets below `root` (itself included) that `match`.
std::vector<GtkWidget*> find_widgets(GtkWidget* root,
                                     const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> found;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
    if (match(widget)) found.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* c = children; c; c = c->next) walk(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  walk(root);
  return found;
}

// A press and release of mouse `button` at (x, y) in `widget`'s window, as
// the window system delivers them.
void click(GtkWidget* widget, guint button, int x, int y, guint state = 0) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.button = button;
    event->button.x = x;
    event->button.y = y;
    event->button.state = state;
    event->button.time = GDK_CURRENT_TIME;
    event->button.send_event = TRUE;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// A local HTTP server: paths to pages, and handlers of their own.
class PageServer {
 public:
  using Handler = std::function<void(SoupServerMessage*)>;

  // Over TLS with `certificate` when given.
  explicit PageServer(GTlsCertificate* certificate = nullptr)
      : server_(certificate ? soup_server_new("tls-certificate", certificate, nullptr)
                            : soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &PageServer::on_request, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    const bool listening = soup_server_listen(
        server_, address, certificate ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions{},
        &error);
    g_object_unref(address);
    if (!listening) {
      ADD_FAILURE() << "no server: " << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) {
      gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
      origin_ = text;
      g_free(text);
      if (!origin_.empty() && origin_.back() == '/') origin_.pop_back();
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(&g_uri_unref));
  }
  ~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  const std::string& origin() const { return origin_; }
  std::string url(const std::string& path) const { return origin_ + path; }
  void page(const std::string& path, std::string html) {
    handlers_[path] = [html = std::move(html)](SoupServerMessage* message) {
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, html.data(),
                                       html.size());
    };
  }
  void handle(const std::string& path, Handler handler) { handlers_[path] = std::move(handler); }

 private:
  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer self_ptr) {
    auto* self = static_cast<PageServer*>(self_ptr);
    const auto found = self->handlers_.find(path);
    if (found == self->handlers_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    found->second(message);
  }

  SoupServer* server_;
  std::string origin_;
  std::map<std::string, Handler> handlers_;
};

// The page's side of the message channel, as the pages below post to it.
constexpr char kPost[] = "window.webkit.messageHandlers.quorila.postMessage";

std::string page_with(const std::string& body) {
  return "<!doctype html><html><body>" + body + "</body></html>";
}

// One window with one view of an engine that keeps nothing on disk.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<Engine>(
        [](std::function<void()> task) {
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
              },
              new std::function<void()>(std::move(task)),
              [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        },
        std::nullopt);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  }
  void TearDown() override {
    view_.reset();
    // Pop-ups the pages opened.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
      if (t->data != window_ &&
          gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_TOPLEVEL) {
        gtk_widget_destroy(GTK_WIDGET(t->data));
      }
    }
    g_list_free(toplevels);
    gtk_widget_destroy(window_);
    drain();
    engine_.reset();
    drain();
  }

  // Options every view here has: messages from its pages are kept.
  WebViewOptions options(const std::string& start_url) {
    WebViewOptions o;
    o.start_url = start_url;
    o.on_message = [this](const PageMessage& m) { messages_.push_back(m.text); };
    return o;
  }
  void open(WebViewOptions o) {
    view_ = std::make_unique<WebKitView>(*engine_, window_, std::move(o));
    gtk_widget_show_all(window_);
  }
  bool got(const std::string& message) {
    return pump_until([&] {
      for (const auto& m : messages_) {
        if (m == message) return true;
      }
      return false;
    });
  }
  // What the pages said, for a failure's message.
  std::string seen() const {
    std::string all;
    for (const auto& m : messages_) all += " " + m;
    return all;
  }
  // The pop-up windows open now (shown or not yet).
  std::vector<GtkWidget*> popups() const {
    std::vector<GtkWidget*> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
      GtkWidget* w = GTK_WIDGET(t->data);
      if (w != window_ &&
          !find_widgets(w, [](GtkWidget* c) { return WEBKIT_IS_WEB_VIEW(c); }).empty()) {
        found.push_back(w);
      }
    }
    g_list_free(toplevels);
    return found;
  }

  std::unique_ptr<Engine> engine_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<WebKitView> view_;
  std::vector<std::string> messages_;
  PageServer server_;
};

// A script's window.open gets a window only when the host allows it at
// once; a link to a new window opens one only when allowed.
TEST_F(ViewTest, NewWindowsOpenOnlyWhenTheHostAllows) {
  enum class Answer { Allow, Refuse, Later };
  struct Case {
    const char* name;
    const char* opener;  // what the page does
    Answer answer;
    const char* message;  // what the page then says
    std::size_t popups;
  };
  const Case cases[] = {
      {"script, allowed", "script", Answer::Allow, "opened", 1},
      {"script, refused", "script", Answer::Refuse, "refused", 0},
      {"script, decided later", "script", Answer::Later, "refused", 0},
      {"link, allowed", "link", Answer::Allow, "clicked", 1},
      {"link, refused", "link", Answer::Refuse, "clicked", 0},
  };
  server_.page("/script", page_with(std::string("<script>const w = window.open('/target');") +
                                    kPost + "(w ? 'opened' : 'refused');</script>"));
  server_.page("/link", page_with(std::string("<a id=a href='/target' target=_blank>x</a><script>"
                                              "document.getElementById('a').click();") +
                                  kPost + "('clicked');</script>"));
  server_.page("/target", page_with("target"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    std::vector<NewWindowRequest> asked;
    std::unique_ptr<NewWindowDeferral> later;
    auto o = options(server_.url(std::string("/") + c.opener));
    o.on_new_window = [&](const NewWindowRequest& request,
                          std::unique_ptr<NewWindowDeferral> deferral) {
      asked.push_back(request);
      if (c.answer == Answer::Later) {
        later = std::move(deferral);
      } else {
        deferral->decide(c.answer == Answer::Allow ? Decision::Allow : Decision::Refuse);
      }
    };
    open(std::move(o));
    ASSERT_TRUE(got(c.message));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].url, server_.url("/target"));
    // Neither asks for a size.
    EXPECT_FALSE(asked[0].features.width.has_value());
    EXPECT_FALSE(asked[0].features.height.has_value());
    if (later) later->decide(Decision::Allow);  // too late: nothing opens
    if (c.popups > 0) {
      EXPECT_TRUE(pump_until([&] { return popups().size() == c.popups; }));
    } else {
      drain();
      EXPECT_TRUE(popups().empty());
    }
    TearDown();
    SetUp();
  }
}

// A request of the local scheme that no handler takes is answered "not
// found", with the headers of the entry whose origin it is in (here: its
// content type).
TEST_F(ViewTest, LocalRequestsWithoutAHandlerAreNotFound) {
  struct Case {
    const char* name;
    const char* url;
    const char* type;  // of the answer
  };
  const Case cases[] = {
      {"another origin of the scheme", "quorila-test://elsewhere/page.html", "text/plain"},
      {"an entry without a handler", "quorila-test://silent/page.html", "text/x-quorila-test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options("");
    o.schemes.push_back(SchemeHandlerEntry{
        "quorila-test://app",
        [](SchemeRequest, std::shared_ptr<SchemeResponder> responder) {
          responder->respond(SchemeResponse{200, "", {{"Content-Type", "text/html"}}, {}});
        },
        0,
        {}});
    o.schemes.push_back(SchemeHandlerEntry{
        "quorila-test://silent", nullptr, 0, {{"Content-Type", "text/x-quorila-test"}}});
    open(std::move(o));
    bool finished = false, failed = false;
    const gulong changed =
        g_signal_connect(view_->widget(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &finished);
    const gulong failure = g_signal_connect(view_->widget(), "load-failed",
                                            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*,
                                                           GError*, gpointer failed) -> gboolean {
                                              *static_cast<bool*>(failed) = true;
                                              return FALSE;
                                            }),
                                            &failed);
    view_->navigate(c.url);
    ASSERT_TRUE(pump_until([&] { return finished; }));
    EXPECT_FALSE(failed) << "the request was not answered";
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_->widget());
    ASSERT_NE(resource, nullptr);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(webkit_uri_response_get_status_code(response), 404u);
    EXPECT_STREQ(webkit_uri_response_get_mime_type(response), c.type);
    g_signal_handler_disconnect(view_->widget(), changed);
    g_signal_handler_disconnect(view_->widget(), failure);
    TearDown();
    SetUp();
  }
}

// The visible question bar of the window (the permission question).
GtkWidget* shown_question(GtkWidget* window) {
  auto bars = find_widgets(window, [](GtkWidget* w) {
    return GTK_IS_INFO_BAR(w) && gtk_widget_get_visible(w) &&
           gtk_info_bar_get_message_type(GTK_INFO_BAR(w)) == GTK_MESSAGE_QUESTION;
  });
  return bars.size() == 1 ? bars[0] : nullptr;
}

std::string question_text(GtkWidget* bar) {
  GtkWidget* area = gtk_info_bar_get_content_area(GTK_INFO_BAR(bar));
  auto labels = find_widgets(area, [](GtkWidget* w) { return GTK_IS_LABEL(w); });
  return labels.empty() ? "" : gtk_label_get_text(GTK_LABEL(labels[0]));
}

GtkWidget* bar_button(GtkWidget* bar, const std::string& label) {
  auto buttons = find_widgets(gtk_info_bar_get_action_area(GTK_INFO_BAR(bar)), [&](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
           gtk_button_get_label(GTK_BUTTON(w)) == label;
  });
  return buttons.empty() ? nullptr : buttons[0];
}

// Answers the shown question once the bar takes answers (half a second
// after it appears): clicks until the bar shows something else.
bool answer(GtkWidget* window, const std::string& label) {
  GtkWidget* bar = shown_question(window);
  if (!bar) return false;
  const std::string asked = question_text(bar);
  return pump_until([&] {
    GtkWidget* now = shown_question(window);
    if (!now || question_text(now) != asked) return true;
    gtk_button_clicked(GTK_BUTTON(bar_button(now, label)));
    now = shown_question(window);
    return !now || question_text(now) != asked;
  });
}

// A page that asks while a question shows: the second question shows
// once the first is answered, and each answer reaches the page.
TEST_F(ViewTest, APermissionQuestionAskedWhileOneShowsComesNext) {
  // Location at once; notifications (which the engine asks only on the
  // user's action) on a click.
  server_.page("/ask",
               page_with(std::string("<script>navigator.geolocation.getCurrentPosition(() => ") +
                         kPost + "('location:granted'), (e) => " + kPost +
                         "('location:' + (e.code === e.PERMISSION_DENIED ? 'denied' : "
                         "'granted')), {timeout: 20000});"
                         "addEventListener('click', () => Notification.requestPermission()"
                         ".then((r) => " +
                         kPost + "('notifications:' + r)));" + kPost + "('ready');</script>"));
  auto o = options(server_.url("/ask"));
  o.may_ask_permissions = [](const std::string&) { return true; };
  open(std::move(o));
  ASSERT_TRUE(got("ready"));
  ASSERT_TRUE(pump_until([&] { return shown_question(window_) != nullptr; }));
  const std::string first = question_text(shown_question(window_));
  EXPECT_NE(first.find("know your location"), std::string::npos) << first;
  click(GTK_WIDGET(view_->widget()), 1, 50, 50);
  // Nothing else shows meanwhile.
  drain();
  ASSERT_NE(shown_question(window_), nullptr);
  EXPECT_EQ(question_text(shown_question(window_)), first);
  ASSERT_TRUE(answer(window_, "Block"));
  EXPECT_TRUE(got("location:denied"));
  EXPECT_EQ(engine_->permissions().store().get(server_.origin(), perms::Kind::Location),
            perms::Choice::Block);
  ASSERT_TRUE(pump_until([&] { return shown_question(window_) != nullptr; }))
      << "the second question never showed";
  const std::string second = question_text(shown_question(window_));
  EXPECT_NE(second.find("show notifications"), std::string::npos) << second;
  ASSERT_TRUE(answer(window_, "Allow"));
  EXPECT_TRUE(got("notifications:granted"));
  EXPECT_EQ(engine_->permissions().store().get(server_.origin(), perms::Kind::Notifications),
            perms::Choice::Allow);
  EXPECT_EQ(shown_question(window_), nullptr);
}

// A question of a page the view has left is withdrawn.
TEST_F(ViewTest, APermissionQuestionGoesWithItsPage) {
  server_.page("/ask", page_with("<script>navigator.geolocation.getCurrentPosition(() => {}, "
                                 "() => {});</script>"));
  server_.page("/other", page_with(std::string("<script>") + kPost + "('other');</script>"));
  auto o = options(server_.url("/ask"));
  o.may_ask_permissions = [](const std::string&) { return true; };
  open(std::move(o));
  ASSERT_TRUE(pump_until([&] { return shown_question(window_) != nullptr; }));
  view_->navigate(server_.url("/other"));
  ASSERT_TRUE(got("other"));
  EXPECT_EQ(shown_question(window_), nullptr);
}

// A stand-in for the desktop's notification service on the test's session
// bus: it keeps what it is asked and sends the signals a desktop sends.
class NotificationService {
 public:
  struct Shown {
    guint32 id;
    guint32 replaces;  // the id of the one it takes the place of, or 0
    std::string title, body;
    std::vector<std::string> actions;
  };

  NotificationService() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!connection_) {
      ADD_FAILURE() << "no session bus: " << (error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&NotificationService::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(
        connection_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<NotificationService*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(pump_until([&] { return owned_; }));
  }
  ~NotificationService() {
    if (!connection_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  const std::vector<Shown>& shown() const { return shown_; }
  const std::vector<guint32>& withdrawn() const { return withdrawn_; }
  void signal(const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kName, name, parameters, nullptr);
  }

 private:
  static constexpr char kName[] = "org.freedesktop.Notifications";
  static constexpr char kPath[] = "/org/freedesktop/Notifications";
  static constexpr char kInterface[] = R"xml(
<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)xml";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<NotificationService*>(self_ptr);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(^as)", const_cast<gchar**>(capabilities)));
    } else if (g_strcmp0(method, "Notify") == 0) {
      const gchar *title = nullptr, *body = nullptr;
      guint32 replaces = 0;
      GVariant* actions = nullptr;
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", nullptr, &replaces, nullptr, &title, &body,
                    &actions, nullptr, nullptr);
      // A replaced one keeps its id, as at a desktop.
      const guint32 id = replaces ? replaces : static_cast<guint32>(self->shown_.size()) + 40;
      Shown shown{id, replaces, title, body, {}};
      gsize count = 0;
      const gchar** names = g_variant_get_strv(actions, &count);
      for (gsize i = 0; i < count; ++i) shown.actions.emplace_back(names[i]);
      g_free(names);
      g_variant_unref(actions);
      self->shown_.push_back(std::move(shown));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      self->withdrawn_.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::vector<Shown> shown_;
  std::vector<guint32> withdrawn_;
};

// A page's notification at the desktop: only its own "default" action runs
// the page's click handler; closed at the desktop, it closes in the page.
TEST_F(ViewTest, ANotificationsDesktopActionReachesThePage) {
  NotificationService service;
  server_.page("/notify", page_with(std::string("<script>const n = new Notification('Hello', "
                                                "{body: 'World'});"
                                                "n.onclick = () => ") +
                                    kPost + "('clicked'); n.onclose = () => " + kPost +
                                    "('closed');</script>"));
  engine_->permissions().remember(server_.origin(), {perms::Kind::Notifications},
                                  perms::Choice::Allow);
  open(options(server_.url("/notify")));
  ASSERT_TRUE(pump_until([&] { return !service.shown().empty(); }));
  const auto shown = service.shown().front();
  EXPECT_EQ(shown.title, "Hello");
  EXPECT_EQ(shown.body, "World");
  // The desktop offers a click on it ("default") and a button to open it.
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open"}));
  // The service's answer (the notification's id) is taken before its
  // signals: both come on one connection, in order.
  drain();
  service.signal("ActionInvoked", g_variant_new("(us)", shown.id, "other"));
  service.signal("ActionInvoked", g_variant_new("(us)", shown.id + 1, "default"));
  service.signal("ActionInvoked", g_variant_new("(us)", shown.id, "default"));
  ASSERT_TRUE(got("clicked"));
  service.signal("NotificationClosed", g_variant_new("(uu)", shown.id, 2u));
  ASSERT_TRUE(got("closed"));
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), "clicked"), 1);
}

// A notification with the tag of one at the desktop takes its place there
// (the engine closes the old one itself: the desktop is told to withdraw it,
// or the new one replaces it); one with another tag leaves the others be.
TEST_F(ViewTest, ANotificationTakesThePlaceOfTheOneWithItsTag) {
  NotificationService service;
  server_.page("/notify", page_with(std::string("<script>window.show = (title, tag) => {"
                                                "const n = new Notification(title, {tag});"
                                                "n.onclick = () => ") +
                                    kPost + "('clicked:' + title);}; show('first', 'news');" +
                                    kPost + "('ready');</script>"));
  engine_->permissions().remember(server_.origin(), {perms::Kind::Notifications},
                                  perms::Choice::Allow);
  open(options(server_.url("/notify")));
  ASSERT_TRUE(pump_until([&] { return service.shown().size() == 1; }));
  const guint32 first = service.shown()[0].id;
  EXPECT_EQ(service.shown()[0].replaces, 0u);
  // Once its click reaches the page, the desktop's id for it is known (the
  // answer came before the signal, on one connection).
  service.signal("ActionInvoked", g_variant_new("(us)", first, "default"));
  ASSERT_TRUE(got("clicked:first"));
  const auto gone = [&](guint32 id) {
    const auto& w = service.withdrawn();
    return std::find(w.begin(), w.end(), id) != w.end();
  };
  view_->execute_script("show('second', 'news');");
  ASSERT_TRUE(pump_until([&] { return service.shown().size() == 2; }));
  const auto second = service.shown()[1];
  EXPECT_EQ(second.title, "second");
  EXPECT_TRUE(pump_until([&] { return second.replaces == first || gone(first); }))
      << "the first still shows";
  service.signal("ActionInvoked", g_variant_new("(us)", second.id, "default"));
  ASSERT_TRUE(got("clicked:second"));
  view_->execute_script("show('third', 'weather');");
  ASSERT_TRUE(pump_until([&] { return service.shown().size() == 3; }));
  drain();
  EXPECT_EQ(service.shown()[2].replaces, 0u);
  EXPECT_FALSE(gone(second.id));
}

// Downloads: a whole one is saved under its name; one the host declines or
// that is cancelled on its way leaves nothing in the download folder.
TEST_F(ViewTest, DownloadsLeaveOnlyWholeFiles) {
  const fs::path folder = fs::path(g_get_home_dir()) / "Downloads";
  // Both send a first part of a chunked answer and hold the rest: the slow
  // one for good, the held one until it is told to go on.
  const auto send_a_part = [](SoupServerMessage* message) {
    soup_server_message_set_status(message, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
    const std::string part(64 * 1024, 'x');
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                             part.data(), part.size());
  };
  server_.handle("/files/slow.bin", send_a_part);
  SoupServerMessage* held = nullptr;
  server_.handle("/files/held.bin", [&](SoupServerMessage* message) {
    send_a_part(message);
    held = message;
  });
  server_.handle("/files/report.bin", [](SoupServerMessage* message) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC,
                                     "contents", 8);
  });
  enum class Host { Takes, Declines };
  // What happens while it is on its way.
  enum class Meanwhile { Nothing, CancelAtOnce, Cancel, NameTaken };
  struct Case {
    const char* name;
    const char* path;
    Host host;
    Meanwhile meanwhile;
    std::map<std::string, std::string> left;  // in the folder afterwards
  };
  const Case cases[] = {
      {"whole", "/files/report.bin", Host::Takes, Meanwhile::Nothing, {{"report.bin", "contents"}}},
      {"declined by the host", "/files/report.bin", Host::Declines, Meanwhile::Nothing, {}},
      {"cancelled on its way", "/files/slow.bin", Host::Takes, Meanwhile::Cancel, {}},
      {"cancelled as it starts", "/files/held.bin", Host::Takes, Meanwhile::CancelAtOnce, {}},
      {"its name taken meanwhile",
       "/files/held.bin",
       Host::Takes,
       Meanwhile::NameTaken,
       {{"held.bin", "another's"}, {"held (1).bin", std::string(64 * 1024, 'x') + "contents"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    held = nullptr;
    auto o = options("");
    o.on_download = [&](DownloadRequest&) { return c.host == Host::Takes; };
    open(std::move(o));
    struct Progress {
      bool received = false, finished = false;
    } progress;
    WebKitDownload* download =
        webkit_web_view_download_uri(view_->widget(), server_.url(c.path).c_str());
    g_signal_connect(download, "received-data",
                     G_CALLBACK(+[](WebKitDownload*, guint64, gpointer p) {
                       static_cast<Progress*>(p)->received = true;
                     }),
                     &progress);
    // After the backend's own handlers.
    g_signal_connect_after(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer p) {
                             static_cast<Progress*>(p)->finished = true;
                           }),
                           &progress);
    const std::string file = fs::path(c.path).filename().string();
    const fs::path partial = folder / ("." + file + ".part");
    // On its way once its hidden file is there, and once a part has come.
    if (c.meanwhile != Meanwhile::Nothing) {
      ASSERT_TRUE(pump_until([&] { return fs::exists(partial); }));
    }
    if (c.meanwhile == Meanwhile::CancelAtOnce) cancel_downloads();
    if (c.meanwhile == Meanwhile::Cancel || c.meanwhile == Meanwhile::NameTaken) {
      ASSERT_TRUE(pump_until([&] { return progress.received; }));
    }
    if (c.meanwhile == Meanwhile::Cancel) cancel_downloads();
    if (c.meanwhile == Meanwhile::NameTaken) {
      ASSERT_TRUE(g_file_set_contents((folder / file).c_str(), "another's", -1, nullptr));
      SoupMessageBody* body = soup_server_message_get_response_body(held);
      soup_message_body_append(body, SOUP_MEMORY_STATIC, "contents", 8);
      soup_message_body_complete(body);
      soup_server_message_unpause(held);
    }
    ASSERT_TRUE(pump_until([&] { return progress.finished; }));
    std::map<std::string, std::string> left;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      gchar* contents = nullptr;
      g_file_get_contents(entry.path().c_str(), &contents, nullptr, nullptr);
      left[entry.path().filename().string()] = contents ? contents : "";
      g_free(contents);
    }
    EXPECT_EQ(left, c.left);
    g_object_unref(download);
    TearDown();
    SetUp();
  }
}

// A page that stops answering is reported, and a close the user asks for
// then goes ahead; a page ended on purpose is reported gone.
TEST_F(ViewTest, AHungPageIsReported) {
  server_.page("/busy", page_with(std::string("<script>") + kPost + "('ready');</script>"));
  std::vector<PageProcessEvent> events;
  auto o = options(server_.url("/busy"));
  o.on_page_process = [&](PageProcessEvent e) { events.push_back(e); };
  open(std::move(o));
  ASSERT_TRUE(got("ready"));
  view_->execute_script(std::string("setTimeout(() => { ") + kPost + "('busy'); for (;;) {} });");
  ASSERT_TRUE(got("busy"));
  // Input the page has to take: the engine waits for its answer.
  click(GTK_WIDGET(view_->widget()), 1, 20, 20);
  ASSERT_TRUE(pump_until([&] { return !events.empty(); })) << "never reported";
  EXPECT_EQ(events, std::vector<PageProcessEvent>{PageProcessEvent::Unresponsive});
  bool closed = false;
  view_->try_close([&] { closed = true; });
  EXPECT_TRUE(pump_until([&] { return closed; })) << "a hung page held the window";
  view_->terminate_page_process();
  ASSERT_TRUE(pump_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events.back(), PageProcessEvent::Gone);
}

// A key press as the window system delivers it to `widget`'s window.
void send_key(GtkWidget* widget, guint keyval, guint state = 0) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.time = GDK_CURRENT_TIME;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  event->key.send_event = TRUE;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The page sees every key first; the window acts on those it leaves alone
// and are the window's (reload, find), and never on the others.
TEST_F(ViewTest, KeysReachThePageFirstAndTheWindowTakesOnlyItsOwn) {
  // The page says when its field has the keyboard: the window has to be
  // active and the view focused first.
  const std::string keys =
      std::string(
          "<input id=f autofocus><script>"
          "const f = document.getElementById('f');"
          "const focused = () => ") +
      kPost +
      "('focused');"
      "f.addEventListener('focus', focused);"
      "if (document.hasFocus() && document.activeElement === f) focused();"
      "addEventListener('keydown', (e) => {"
      "  if (e.key === 'F5' && location.pathname === '/keep') e.preventDefault();" +
      kPost + "('key:' + e.key + ':' + f.value);});" + kPost +
      "('loaded:' + performance.getEntriesByType('navigation')[0].type);</script>";
  server_.page("/keys", page_with(keys));
  server_.page("/keep", page_with(keys));
  struct Case {
    const char* name;
    const char* page;
    guint key;
    guint state;
    const char* seen;  // by the page
    bool reloads;
    bool finds;
  };
  const Case cases[] = {
      {"a letter", "/keys", GDK_KEY_a, 0, "key:a:", false, false},
      {"F5", "/keys", GDK_KEY_F5, 0, "key:F5:", true, false},
      {"F5 the page keeps", "/keep", GDK_KEY_F5, 0, "key:F5:", false, false},
      {"Ctrl+F", "/keys", GDK_KEY_f, GDK_CONTROL_MASK, "key:f:", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    open(options(server_.url(c.page)));
    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(got("loaded:navigate"));
    gtk_widget_grab_focus(GTK_WIDGET(view_->widget()));
    ASSERT_TRUE(got("focused")) << seen();
    send_key(GTK_WIDGET(view_->widget()), c.key, c.state);
    ASSERT_TRUE(got(c.seen));
    if (!c.finds) {
      // Keys the window does not own also do what they do in the page: the
      // letter is typed.
      send_key(GTK_WIDGET(view_->widget()), GDK_KEY_z);
      EXPECT_TRUE(got(std::string("key:z:") + (c.key == GDK_KEY_a ? "a" : ""))) << seen();
    }
    if (c.reloads) {
      EXPECT_TRUE(got("loaded:reload"));
    }
    // The window acts once the page has left the key alone, after the page
    // has seen it: the key after it comes to the page only then.
    const auto finding = [&] {
      return find_widgets(window_, [](GtkWidget* w) {
               return GTK_IS_SEARCH_BAR(w) && gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(w));
             }).size() == 1;
    };
    if (c.finds) {
      EXPECT_TRUE(pump_until(finding));
    } else {
      EXPECT_FALSE(finding());
    }
    if (!c.reloads) {
      EXPECT_EQ(std::count(messages_.begin(), messages_.end(), "loaded:reload"), 0);
    }
    TearDown();
    SetUp();
  }
}

// The first mouse button is the page's; the side buttons go back and
// forward and never reach it. (A page shown again from history says so by
// "pageshow".)
TEST_F(ViewTest, ThePageGetsClicksTheWindowTheSideButtons) {
  server_.page("/one",
               page_with(std::string("<script>addEventListener('mousedown', (e) => ") + kPost +
                         "('down:' + e.button));"
                         "addEventListener('pageshow', () => " +
                         kPost + "('one'));</script>"));
  server_.page("/two",
               page_with(std::string("<script>addEventListener('mousedown', (e) => ") + kPost +
                         "('down:' + e.button));"
                         "addEventListener('pageshow', () => " +
                         kPost + "('two'));</script>"));
  open(options(server_.url("/one")));
  ASSERT_TRUE(got("one"));
  view_->navigate(server_.url("/two"));
  ASSERT_TRUE(got("two"));
  click(GTK_WIDGET(view_->widget()), 1, 30, 30);
  ASSERT_TRUE(got("down:0"));
  messages_.clear();
  click(GTK_WIDGET(view_->widget()), 8, 30, 30);
  ASSERT_TRUE(got("one")) << "back";
  click(GTK_WIDGET(view_->widget()), 9, 30, 30);
  ASSERT_TRUE(got("two")) << "forward";
  click(GTK_WIDGET(view_->widget()), 1, 30, 30);
  ASSERT_TRUE(got("down:0"));
  EXPECT_EQ(messages_, (std::vector<std::string>{"one", "two", "down:0"}));
}

// A click with Ctrl or the middle button on a link asks for a new window
// and never navigates the view; a plain click follows the link.
TEST_F(ViewTest, AModifiedClickOnALinkAsksForANewWindow) {
  server_.page("/links", page_with(std::string("<a href='/target' style='position:fixed;top:0;"
                                               "left:0;width:100%;height:100%'>link</a><script>") +
                                   kPost + "('links');</script>"));
  server_.page("/target", page_with(std::string("<script>") + kPost + "('target');</script>"));
  struct Case {
    const char* name;
    guint button;
    guint state;
    bool asks;  // for a new window (else the view follows the link)
  };
  const Case cases[] = {
      {"middle button", 2, 0, true},
      {"Ctrl", 1, GDK_CONTROL_MASK, true},
      {"Shift", 1, GDK_SHIFT_MASK, true},
      {"plain", 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    std::vector<std::string> asked;
    auto o = options(server_.url("/links"));
    o.on_new_window = [&](const NewWindowRequest& request, std::unique_ptr<NewWindowDeferral> d) {
      asked.push_back(request.url);
      d->decide(Decision::Refuse);
    };
    open(std::move(o));
    ASSERT_TRUE(got("links"));
    click(GTK_WIDGET(view_->widget()), c.button, 40, 40, c.state);
    if (c.asks) {
      ASSERT_TRUE(pump_until([&] { return !asked.empty(); }));
      EXPECT_EQ(asked, std::vector<std::string>{server_.url("/target")});
    } else {
      ASSERT_TRUE(got("target"));
      EXPECT_TRUE(asked.empty());
    }
    EXPECT_EQ(view_->current_url(), server_.url(c.asks ? "/links" : "/target"));
    TearDown();
    SetUp();
  }
}

// An address of this machine where nobody listens (a port just given up).
std::string closed_port() {
  GSocketListener* listener = g_socket_listener_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  g_socket_listener_add_address(listener, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                nullptr, &bound, nullptr);
  const guint16 port = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
  if (bound) g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(loopback);
  g_socket_listener_close(listener);
  g_object_unref(listener);
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// A certificate (and its key) for 127.0.0.1 that it signs itself.
constexpr char kSelfSigned[] = R"pem(-----BEGIN CERTIFICATE-----
MIIBgDCCASWgAwIBAgIUYqtSpfE4Ik263suRa3UwKWX9amswCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI3MDEwMjE0MzEwNloYDzIxMjYxMjA5
MTQzMTA2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAARgfhmOKzI1CpguE9bM1UNhvykvWyCNb6F0XnDFt0ATE6Zn9/gYuLL0
wWp97qUpCxN3Zoe4dHmevxEu6UZYa3dGo1MwUTAdBgNVHQ4EFgQUFYjtXh4asK1E
bHqrWC/mhg73YU4wHwYDVR0jBBgwFoAUFYjtXh4asK1EbHqrWC/mhg73YU4wDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEA//f+WTK7XB+kd8x9wYvX
6i2bmA9tFasFn/VBhzy4meECIQCOlxFzc/7W/3N+aAAC11C+ES8/EAwLLvCLcAdA
/uHvlQ==
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgPeH0sV7sA3XMyW9N
+Zi9vHYF6oJLqVquZRUokIyBf/+hRANCAARgfhmOKzI1CpguE9bM1UNhvykvWyCN
b6F0XnDFt0ATE6Zn9/gYuLL0wWp97qUpCxN3Zoe4dHmevxEu6UZYa3dG
-----END PRIVATE KEY-----)pem";

// A navigation that gets no answer from the network is the host's to show;
// one answered with an error status is the page's.
TEST_F(ViewTest, ANavigationWithoutAnAnswerGoesToTheHost) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(kSelfSigned, -1, &error);
  ASSERT_NE(certificate, nullptr) << error->message;
  PageServer tls(certificate);
  g_object_unref(certificate);
  tls.page("/", page_with("secure"));
  struct Case {
    const char* name;
    std::string url;
    bool handed;
  };
  const Case cases[] = {
      {"nobody listens", closed_port(), true},
      {"a certificate nobody vouches for", tls.url("/"), true},
      {"not found", server_.url("/missing"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> handed;
    auto o = options("");
    o.on_network_failure = [&](const std::string& url) {
      handed.push_back(url);
      return true;
    };
    open(std::move(o));
    bool finished = false;
    g_signal_connect(view_->widget(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &finished);
    view_->navigate(c.url);
    ASSERT_TRUE(pump_until([&] { return finished; }));
    EXPECT_EQ(handed, c.handed ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    TearDown();
    SetUp();
  }
}

// Top-level navigations are the host's to decide, knowing the page they
// leave: a refused one leaves the page as it was.
TEST_F(ViewTest, TopLevelNavigationsAreDecidedWithThePageTheyLeave) {
  server_.page("/one", page_with(std::string("<script>") + kPost + "('one');</script>"));
  server_.page("/two", page_with(std::string("<script>") + kPost + "('two');</script>"));
  server_.page("/three", page_with(std::string("<script>") + kPost + "('three');</script>"));
  std::vector<NavigationRequest> asked;
  auto o = options(server_.url("/one"));
  o.on_navigation = [&](const NavigationRequest& r) {
    asked.push_back(r);
    return r.url == server_.url("/three") ? Decision::Refuse : Decision::Allow;
  };
  open(std::move(o));
  ASSERT_TRUE(got("one"));
  view_->navigate(server_.url("/two"));
  ASSERT_TRUE(got("two"));
  view_->navigate(server_.url("/three"));
  ASSERT_TRUE(pump_until([&] { return asked.size() == 3; }));
  view_->navigate(server_.url("/one"));
  ASSERT_TRUE(pump_until([&] { return asked.size() == 4; }));
  ASSERT_TRUE(
      pump_until([&] { return std::count(messages_.begin(), messages_.end(), "one") == 2; }));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {server_.url("/one"), ""},
      {server_.url("/two"), server_.url("/one")},
      {server_.url("/three"), server_.url("/two")},
      {server_.url("/one"), server_.url("/two")},
  };
  std::vector<std::pair<std::string, std::string>> seen_requests;
  for (const auto& r : asked) seen_requests.emplace_back(r.url, r.committed_url);
  EXPECT_EQ(seen_requests, expected);
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), "three"), 0);
}

// The desktop gets the page's title with the address of the document it
// belongs to, also while the next one is on its way; a new document has no
// title until it sets one.
TEST_F(ViewTest, TheDesktopGetsEachDocumentsTitleWithItsAddress) {
  server_.page("/one", "<!doctype html><title>One</title><script>" + std::string(kPost) +
                           "('one');</script>");
  // The next document: held until the first has changed its title.
  SoupServerMessage* held = nullptr;
  server_.handle("/two", [&](SoupServerMessage* message) {
    soup_server_message_pause(message);
    held = message;
  });
  std::vector<std::pair<std::string, std::string>> titles;
  auto o = options(server_.url("/one"));
  o.on_desktop_event = [&](const desktop::DesktopEvent& e) {
    if (const auto* t = std::get_if<desktop::TitleChanged>(&e)) {
      titles.emplace_back(t->title, t->committed_url);
    }
  };
  open(std::move(o));
  ASSERT_TRUE(got("one"));
  ASSERT_TRUE(pump_until([&] { return !titles.empty() && titles.back().first == "One"; }));
  view_->navigate(server_.url("/two"));
  ASSERT_TRUE(pump_until([&] { return held != nullptr; }));
  view_->execute_script("document.title = 'Later';");
  ASSERT_TRUE(pump_until([&] { return titles.back().first == "Later"; }));
  const std::string two =
      "<!doctype html><title>Two</title><script>" + std::string(kPost) + "('two');</script>";
  soup_server_message_set_status(held, 200, nullptr);
  soup_server_message_set_response(held, "text/html", SOUP_MEMORY_COPY, two.data(), two.size());
  soup_server_message_unpause(held);
  ASSERT_TRUE(got("two"));
  ASSERT_TRUE(pump_until([&] { return titles.back().first == "Two"; }));
  const std::pair<std::string, std::string> later{"Later", server_.url("/one")};
  const std::pair<std::string, std::string> fresh{"", server_.url("/two")};
  const std::pair<std::string, std::string> second{"Two", server_.url("/two")};
  const auto at = [&](const auto& entry) {
    return std::find(titles.begin(), titles.end(), entry) - titles.begin();
  };
  EXPECT_LT(at(later), at(fresh)) << testing::PrintToString(titles);
  EXPECT_LT(at(fresh), at(second)) << testing::PrintToString(titles);
  EXPECT_EQ(titles.back(), second);
}

// The find bar counts the matches and goes round them in both directions.
TEST_F(ViewTest, TheFindBarGoesRoundTheMatches) {
  server_.page("/text", page_with(std::string("<p>ab</p><p>ab</p><p>ab</p><script>") + kPost +
                                  "('text');</script>"));
  open(options(server_.url("/text")));
  gtk_window_present(GTK_WINDOW(window_));
  ASSERT_TRUE(got("text"));
  gtk_widget_grab_focus(GTK_WIDGET(view_->widget()));
  send_key(GTK_WIDGET(view_->widget()), GDK_KEY_f, GDK_CONTROL_MASK);
  GtkWidget* entry = nullptr;
  ASSERT_TRUE(pump_until([&] {
    auto entries = find_widgets(window_, [](GtkWidget* w) { return GTK_IS_SEARCH_ENTRY(w); });
    entry = entries.size() == 1 && gtk_widget_has_focus(entries[0]) ? entries[0] : nullptr;
    return entry != nullptr;
  }));
  // The count is the label beside the field that says "… of …".
  const auto status = [&] {
    for (GtkWidget* label : find_widgets(window_, [](GtkWidget* w) { return GTK_IS_LABEL(w); })) {
      const std::string text = gtk_label_get_text(GTK_LABEL(label));
      if (text.find(" of ") != std::string::npos || text.find("match") != std::string::npos) {
        return text;
      }
    }
    return std::string();
  };
  gtk_entry_set_text(GTK_ENTRY(entry), "ab");
  ASSERT_TRUE(pump_until([&] { return status() == "1 of 3"; })) << status();
  struct Step {
    guint state;
    const char* shown;
  };
  const Step steps[] = {
      {0, "2 of 3"},
      {0, "3 of 3"},
      {0, "1 of 3"},
      {GDK_SHIFT_MASK, "3 of 3"},
      {GDK_SHIFT_MASK, "2 of 3"},
  };
  for (const auto& step : steps) {
    send_key(entry, GDK_KEY_Return, step.state);
    EXPECT_EQ(status(), step.shown);
  }
}

// Properties set together reach the launcher in one signal, each with the
// value it was given last.
TEST(LauncherEntryTest, PropertiesGoOutTogetherWithTheirLastValues) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(address, nullptr) << error->message;
  GDBusConnection* reader = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_NE(reader, nullptr) << error->message;
  std::vector<GVariant*> updates;
  const guint subscription = g_dbus_connection_signal_subscribe(
      reader, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* parameters, gpointer seen) {
        static_cast<std::vector<GVariant*>*>(seen)->push_back(g_variant_ref(parameters));
      },
      &updates, nullptr);
  // The subscription is at the bus once a call made after it is answered.
  GVariant* id = g_dbus_connection_call_sync(
      reader, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (id) g_variant_unref(id);
  LauncherEntry& entry = LauncherEntry::for_app("com.brisen.quorila.test");
  entry.set("count", g_variant_new_int64(3));
  entry.set("count-visible", g_variant_new_boolean(TRUE));
  entry.set("count", g_variant_new_int64(5));
  entry.flush();
  ASSERT_TRUE(pump_until([&] { return !updates.empty(); }));
  drain();
  ASSERT_EQ(updates.size(), 1u);
  gchar* text = g_variant_print(updates[0], FALSE);
  EXPECT_STREQ(text,
               "('application://com.brisen.quorila.test.desktop', "
               "{'count': <int64 5>, 'count-visible': <true>})");
  g_free(text);
  for (GVariant* u : updates) g_variant_unref(u);
  g_dbus_connection_signal_unsubscribe(reader, subscription);
  g_dbus_connection_close_sync(reader, nullptr, nullptr);
  g_object_unref(reader);
}

}  // namespace
}  // namespace quorila::shell::gtk

// The program's folders are the test's own, and the session bus is one the
// test starts, before GTK or GLib look at either.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gchar* home = g_dir_make_tmp("quorila-view-XXXXXX", nullptr);
  if (!home) return 2;
  const std::string root = home;
  g_free(home);
  g_setenv("HOME", root.c_str(), TRUE);
  for (const auto& [name, folder] :
       {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
        std::pair{"XDG_CACHE_HOME", "/cache"}}) {
    g_setenv(name, (root + folder).c_str(), TRUE);
    g_mkdir_with_parents((root + folder).c_str(), 0700);
  }
  // The test bus unsets the display (so that nothing starts a bus of X's).
  const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  const int result = RUN_ALL_TESTS();
  // The notification client keeps its connection for the life of the
  // process: the bus goes without waiting for it.
  g_test_dbus_stop(bus);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
