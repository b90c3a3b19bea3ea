#include "shell/gtk/webkit_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/startup_trace.h"
#include "shell/answer_once.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/spelling.h"

namespace quorila::shell::gtk {
namespace {

constexpr char kViewKey[] = "quorila-webview";

// Whether a load failed for want of an answer from the network: no
// connection, a name that does not resolve, TLS, a broken or timed-out
// transport. Not: policy decisions, cancellations, schemes or files the
// engine cannot load, plug-ins, downloads.
// https://webkitgtk.org/reference/webkit2gtk/stable/error.NetworkError.html
bool network_failure(const GError* error) {
  if (!error) return false;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
           error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
  }
  return error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
         error->domain == G_TLS_ERROR;
}

WebKitView* view_of(WebKitWebView* widget) {
  return static_cast<WebKitView*>(g_object_get_data(G_OBJECT(widget), kViewKey));
}

std::string scheme_of(const std::string& origin) {
  const auto colon = origin.find(':');
  return colon == std::string::npos ? origin : origin.substr(0, colon);
}

// Reads up to `limit` bytes of a request body.
std::optional<std::vector<std::uint8_t>> read_body(GInputStream* stream, std::size_t limit) {
  std::vector<std::uint8_t> out;
  if (!stream) return out;
  guint8 chunk[16384];
  while (out.size() < limit) {
    const gsize want = std::min<gsize>(sizeof chunk, limit - out.size());
    const gssize n = g_input_stream_read(stream, chunk, want, nullptr, nullptr);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(
      answer, static_cast<guint>(response.status),
      response.reason.empty() ? nullptr : response.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // The page only sees the content type when it is set both ways.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  trace_startup("first-scheme-answer");
}

// Answers one request, from any thread: the answer is handed to WebKit on
// the main thread. A responder dropped without an answer fails the request
// as a network error would.
std::shared_ptr<PostedResponder> responder_for(WebKitURISchemeRequest* request,
                                               const PostToMain& post) {
  // The request stays referenced until it is finished (or its task dropped).
  std::shared_ptr<WebKitURISchemeRequest> held(
      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
      [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  return std::make_shared<PostedResponder>(post, [held](std::optional<SchemeResponse> response) {
    if (response) {
      finish(held.get(), std::move(*response));
      return;
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no answer");
    webkit_uri_scheme_request_finish_error(held.get(), error);
    g_error_free(error);
  });
}

void scheme_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* widget = webkit_uri_scheme_request_get_web_view(request);
  WebKitView* view = widget ? view_of(widget) : nullptr;
  if (!view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  view->handle_scheme_request(request);
}

WindowFeatures features_of(WebKitWebView* view) {
  WindowFeatures features;
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  if (properties) {
    webkit_window_properties_get_geometry(properties, &geometry);
    if (geometry.width > 0) features.width = geometry.width;
    if (geometry.height > 0) features.height = geometry.height;
  }
  return features;
}

void on_popup_ready(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_show_all(GTK_WIDGET(window));
}

void on_popup_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void on_popup_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

// A popup's page process ended on purpose (for example by a view that
// shares it and starts afresh: a script's popup shares its opener's) loads
// its page again; nothing else recovers a popup.
void on_popup_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer) {
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri && *uri) webkit_web_view_load_uri(view, uri);
}

// Puts a popup's view in a window of its own whose title follows the page,
// with the browser keys. `own_scripts`: the view has a content manager of
// its own, which gets the page scripts a popup needs.
GtkWidget* popup_window_for(GtkWidget* view, Engine& engine, const MayAskPermissions& may_ask,
                            bool own_scripts) {
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(popup), 800, 600);
  gtk_container_add(GTK_CONTAINER(popup), ViewPermissions::attach_to_popup(
                                              engine.permissions(), view, may_ask, own_scripts));
  g_signal_connect(view, "close", G_CALLBACK(&on_popup_close), popup);
  g_signal_connect(view, "notify::title", G_CALLBACK(&on_popup_title), popup);
  // After the permissions' handler, which restarts a page of its own.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_popup_process_ended), nullptr);
  auto* keys = new BrowserKeys(popup, WEBKIT_WEB_VIEW(view));
  g_signal_connect(
      popup, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer keys) { delete static_cast<BrowserKeys*>(keys); }), keys);
  return popup;
}

}  // namespace

Engine::Engine(std::function<void(std::function<void()>)> post_to_main,
               std::optional<EngineStorage> storage)
    : post_(std::move(post_to_main)) {
  if (storage) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", storage->data_folder.c_str(), "base-cache-directory",
        storage->cache_folder.c_str(), nullptr);
    // Cookies are kept on disk only when asked for: a sign-in to the
    // service survives a restart.
    const std::string cookies = storage->data_folder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    context_ = webkit_web_context_new();
  }
  permissions_ = std::make_unique<PermissionKeeper>(
      context_, storage ? std::optional<std::string>(storage->data_folder + "/permissions.json")
                        : std::nullopt);
  // Pages run in sandboxed web processes.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  // Every download, from any view, is saved without asking.
  save_downloads(context_, [](WebKitWebView* widget) {
    const WebKitView* view = view_of(widget);
    return view ? &view->options_.on_download : nullptr;
  });
}

Engine::~Engine() {
  cancel_downloads();
  permissions_.reset();
  g_object_unref(context_);
}

bool Engine::shows(const std::string& url) const {
  // What this engine displays itself: web and local addresses, pages made
  // by scripts, its own resources, and the schemes registered here.
  static constexpr const char* kBuiltin[] = {"http", "https",      "about", "data",
                                             "blob", "javascript", "file",  "resource"};
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = g_ascii_tolower(c);
  for (const char* s : kBuiltin) {
    if (scheme == s) return true;
  }
  for (const auto& s : schemes_) {
    if (scheme == s) return true;
  }
  return false;
}

void Engine::register_scheme(const std::string& scheme) {
  for (const auto& s : schemes_) {
    if (s == scheme) return;
  }
  schemes_.push_back(scheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure, so that https pages may call it; CORS-enabled, so that fetch
  // works. Never "local": that would block every page.
  // https://webkitgtk.org/reference/webkit2gtk/stable/method.SecurityManager.register_uri_scheme_as_secure.html
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitView::WebKitView(Engine& engine, GtkWidget* container, WebViewOptions options)
    : engine_(engine), options_(std::move(options)) {
  for (const auto& entry : options_.schemes) engine_.register_scheme(scheme_of(entry.origin));

  content_ = webkit_user_content_manager_new();
  for (const auto& script : options_.startup_scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.frames == ScriptFrames::AllFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                 : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
  }
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.UserContentManager.script-message-received.html
  const std::string signal = "script-message-received::" + options_.message_channel;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_,
                                                              options_.message_channel.c_str());

  // Media may start playing without a click.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_.context(),
                                       "user-content-manager", content_, "website-policies",
                                       policies, nullptr));
  g_object_unref(policies);
  g_object_ref_sink(view_);
  g_object_set_data(G_OBJECT(view_), kViewKey, this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Every window request reaches the new-window decision, as on the other
  // engine; nothing is dropped silently for want of a user gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // No developer tools (and so no inspector entry in the context menu), no
  // back and forward by swiping, media without a user gesture.
  // https://webkitgtk.org/reference/webkit2gtk/stable/class.Settings.html
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Before the permissions' handlers, which show notifications themselves.
  if (options_.on_desktop_event && GTK_IS_WINDOW(container)) {
    desktop_ = std::make_unique<DesktopReporter>(engine_.context(), view_, GTK_WINDOW(container),
                                                 options_.on_desktop_event);
  }
  // F6 reaches the hang question before a permission question: it is the
  // one that matters while both show.
  hang_bar_.reach_from(GTK_WIDGET(view_));
  // Before the handlers below: it keeps a page process it restarts itself
  // from being reported as gone.
  permissions_ =
      std::make_unique<ViewPermissions>(engine_.permissions(), view_, options_.may_ask_permissions);
  permissions_->on_settled([this] { report_responsiveness(); });

  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebView.decide-policy.html
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  // "create" must return the new view (or nothing) at once:
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebView.create.html
  g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(&on_close), this);
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebView.script-dialog.html
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&on_script_dialog), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&on_load_failed), this);
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebView.web-process-terminated.html
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_process_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(&on_responsive_changed),
                   this);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(box_);
  gtk_box_pack_start(GTK_BOX(box_), hang_bar_.widget(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), permissions_->content(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(container), box_);
  drops_ = std::make_unique<OutsideDrops>(GTK_WIDGET(view_), container, options_.on_drag_drop);
  if (GTK_IS_WINDOW(container)) {
    focus_ = std::make_unique<FocusReturn>(GTK_WINDOW(container), GTK_WIDGET(view_));
  }
  keys_ = std::make_unique<BrowserKeys>(container, view_);
  if (!options_.start_url.empty()) {
    // WebKit connects to a load's server as soon as the load is asked for,
    // while the page process is still starting; no public call does that
    // alone. So the address to connect to is asked for first and refused at
    // its navigation decision (see decide_navigation), before any request,
    // and the start address, asked for right after, supersedes it.
    if (!options_.preconnect_url.empty()) {
      preconnecting_ = options_.preconnect_url;
      webkit_web_view_load_uri(view_, preconnecting_.c_str());
    }
    webkit_web_view_load_uri(view_, options_.start_url.c_str());
  }
  start_spelling_after_first_load(view_);
}

WebKitView::~WebKitView() {
  *alive_ = false;
  keys_.reset();
  drops_.reset();
  focus_.reset();
  desktop_.reset();
  permissions_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_set_data(G_OBJECT(view_), kViewKey, nullptr);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(box_);
}

void WebKitView::navigate(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void WebKitView::terminate_page_process() { webkit_web_view_terminate_web_process(view_); }

void WebKitView::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer self_ptr) {
  auto* self = static_cast<WebKitView*>(self_ptr);
  self->unresponsive_ = false;
  if (self->options_.on_page_process) self->options_.on_page_process(PageProcessEvent::Gone);
}

void WebKitView::on_responsive_changed(WebKitWebView*, GParamSpec*, gpointer self_ptr) {
  static_cast<WebKitView*>(self_ptr)->report_responsiveness();
}

void WebKitView::report_responsiveness() {
  // A page waiting for the user's answer is not hung: the engine holds its
  // process until a clipboard request is answered. If it still does not
  // answer once the question is settled, that is reported then.
  const bool unresponsive = !webkit_web_view_get_is_web_process_responsive(view_) &&
                            !(permissions_ && permissions_->asking());
  // A page that stops answering while the user closes the window, before
  // it has put its question, cannot ask anything: the window goes. Once it
  // has asked, the user answers; after a "stay" the close is over, and a
  // page busy later is asked about as any other.
  if (unresponsive && close_window_ && !page_asked_to_stay_) let_window_close();
  if (unresponsive == unresponsive_) return;
  unresponsive_ = unresponsive;
  if (options_.on_page_process) {
    options_.on_page_process(unresponsive ? PageProcessEvent::Unresponsive
                                          : PageProcessEvent::Responsive);
  }
}

void WebKitView::execute_script(const std::string& source) {
  webkit_web_view_evaluate_javascript(view_, source.c_str(), static_cast<gssize>(source.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string WebKitView::current_url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void WebKitView::handle_scheme_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const SchemeHandlerEntry* entry = handler_for(options_.schemes, uri ? uri : "");
  auto responder = responder_for(request, engine_.post_to_main());
  if (!entry || !entry->handler) {
    SchemeResponse not_found{404, "", {{"Content-Type", "text/plain"}}, {}};
    if (entry) add_answer_headers(not_found, entry->answer_headers);
    responder->respond(std::move(not_found));
    return;
  }
  SchemeRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  r.url = uri ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->emplace_back(name, value);
        },
        &r.headers);
  }
  if (entry->max_body > 0) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    auto bytes = read_body(body, entry->max_body);
    if (body) g_object_unref(body);
    if (!bytes) {
      constexpr std::string_view kText = "The request body could not be read.";
      SchemeResponse failure{
          500, "", {{"Content-Type", "text/plain"}}, {kText.begin(), kText.end()}};
      add_answer_headers(failure, entry->answer_headers);
      responder->respond(std::move(failure));
      return;
    }
    r.body = std::move(*bytes);
  }
  entry->handler(std::move(r), std::move(responder));
}

gboolean WebKitView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<WebKitView*>(self_ptr);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return self->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return self->decide_new_window(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    default:
      return FALSE;
  }
}

bool WebKitView::decide_navigation(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string url = webkit_uri_request_get_uri(request);
  if (url.rfind("https:", 0) == 0) trace_startup("https-navigation-asked");

  // The view's first navigation decision: the load that only opened a
  // connection goes no further. (If the engine drops that load without
  // asking, the first decision is the start address's.)
  if (!preconnecting_.empty()) {
    const bool connect_only = url == preconnecting_;
    preconnecting_.clear();
    if (connect_only) {
      trace_startup("connect-only-load-refused");
      webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
      return true;
    }
  }

  // A link clicked with Ctrl or Shift, or with the middle button, asks for a
  // new window: decide it as one, and never navigate this view.
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool modified_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      (webkit_navigation_action_get_mouse_button(action) == 2 ||
       (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
  if (modified_click) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    Engine* engine = &engine_;
    ask_new_window(url, {}, webkit_navigation_action_is_user_gesture(action),
                   [engine, url, may_ask = options_.may_ask_permissions](Decision d) {
                     if (d == Decision::Allow) open_popup(*engine, url, may_ask);
                   });
    return true;
  }
  // An address the engine cannot show would fail and leave an error page in
  // the window: it is never followed, and the host may hand it on.
  if (!engine_.shows(url)) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    if (options_.on_external_scheme) options_.on_external_scheme(url);
    return true;
  }
  // WebKit does not say here whether the navigation is the top-level
  // document's or a sub-frame's; the top-level one is decided when its
  // response arrives (below), sub-frames load freely as on the other engine.
  return false;
}

bool WebKitView::decide_response(WebKitResponsePolicyDecision* decision) {
  if (!options_.on_navigation ||
      !webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    return false;
  }
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && g_str_has_prefix(uri, "https:")) trace_startup("https-response");
  if (!uri || options_.on_navigation(NavigationRequest{uri, committed_url_}) == Decision::Allow) {
    return false;
  }
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

gboolean WebKitView::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri,
                                    GError* error, gpointer self_ptr) {
  auto* self = static_cast<WebKitView*>(self_ptr);
  // A navigation stopped by the decision above: the page stays as it was.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return TRUE;
  }
  // A top-level navigation that failed before any response (for example an
  // unreachable host) is decided now: one that may not stay in the window
  // goes to the system's handler instead of showing an error page here.
  if (event != WEBKIT_LOAD_STARTED || !uri ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  if (self->options_.on_navigation && self->options_.on_navigation(NavigationRequest{
                                          uri, self->committed_url_}) == Decision::Refuse) {
    return TRUE;
  }
  // No answer came: the host may show something better than the engine's
  // error page.
  if (network_failure(error) && self->options_.on_network_failure) {
    return self->options_.on_network_failure(uri) ? TRUE : FALSE;
  }
  return FALSE;
}

bool WebKitView::decide_new_window(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A link that targets a new window leaves no opener behind (as links
  // to new windows do in browsers), so an allowed one opens in a popup view
  // of its own, set up afresh rather than from this view.
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  Engine* engine = &engine_;
  ask_new_window(url, {}, webkit_navigation_action_is_user_gesture(action),
                 [engine, url, may_ask = options_.may_ask_permissions](Decision d) {
                   if (d == Decision::Allow) open_popup(*engine, url, may_ask);
                 });
  return true;
}

void WebKitView::ask_new_window(const std::string& url, WindowFeatures features, bool user_gesture,
                                std::function<void(Decision)> act) {
  auto deferral = std::make_unique<OnceDeferral>(std::move(act));
  if (!options_.on_new_window) {
    deferral->decide(Decision::Allow);
    return;
  }
  NewWindowRequest request{url, features};
  request.user_gesture = user_gesture;
  options_.on_new_window(request, std::move(deferral));
}

GtkWidget* WebKitView::on_create(WebKitWebView* widget, WebKitNavigationAction* action,
                                 gpointer self_ptr) {
  auto* self = static_cast<WebKitView*>(self_ptr);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // A script's window.open: WebKit needs the answer now, so a decision that
  // does not come at once counts as a refusal.
  // The engine lets every window.open through (javascript-can-open-windows-
  // automatically is on, so that the host decides): the action's gesture
  // flag says whether the user's click or key ran the script.
  auto decided = std::make_shared<std::optional<Decision>>();
  self->ask_new_window(url, features_of(widget), webkit_navigation_action_is_user_gesture(action),
                       [decided](Decision d) {
                         if (!decided->has_value()) *decided = d;
                       });
  const Decision d = decided->value_or(Decision::Refuse);
  *decided = Decision::Refuse;  // too late for anything that comes afterwards
  if (d != Decision::Allow) return nullptr;
  // The page keeps a handle on the window it opened, so the popup must
  // share its web process; WebKit then sets the popup up from this view's
  // configuration, start-up scripts and message channel included.
  GtkWidget* view = webkit_web_view_new_with_related_view(widget);
  GtkWidget* popup = popup_window_for(view, self->engine_, self->options_.may_ask_permissions,
                                      /*own_scripts=*/false);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(&on_popup_ready), popup);
  return view;
}

void WebKitView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self_ptr) {
  auto* self = static_cast<WebKitView*>(self_ptr);
  if (!self->options_.on_message) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // WebKit does not tell which document sent the message. The view's
  // current address goes with it, but it cannot vouch for the sender: it
  // switches as soon as a load starts, and popups of window.open post here
  // too.
  self->options_.on_message(PageMessage{text ? text : "", self->current_url(), false});
  g_free(text);
}

void WebKitView::ask_about_hang(HangQuestion question, std::function<void(HangAnswer)> answered) {
  hang_bar_.ask(question, std::move(answered));
}

void WebKitView::withdraw_hang_question() { hang_bar_.withdraw(); }

// How long a page has to take up the user's close (to run its beforeunload
// handler and, if it has one that objects, to put the engine's question)
// before it counts as not answering. The engine's question itself may stay
// as long as the user likes.
constexpr guint kCloseAnswerMs = 3000;

void WebKitView::try_close(std::function<void()> close_window) {
  const bool first = !close_window_;
  close_window_ = std::move(close_window);
  page_asked_to_stay_ = false;
  if (unresponsive_) {
    let_window_close();
    return;
  }
  if (first) {
    using Held = std::pair<std::weak_ptr<bool>, WebKitView*>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCloseAnswerMs,
        [](gpointer data) -> gboolean {
          auto* view = static_cast<Held*>(data);
          if (view->first.lock() && view->second->close_window_ &&
              !view->second->page_asked_to_stay_) {
            view->second->let_window_close();
          }
          return G_SOURCE_REMOVE;
        },
        new Held(alive_, this), [](gpointer data) { delete static_cast<Held*>(data); });
  }
  // Emits "close" once the page lets it (at once without a handler, or
  // when its process is gone):
  // https://webkitgtk.org/reference/webkit2gtk/stable/method.WebView.try_close.html
  webkit_web_view_try_close(view_);
}

void WebKitView::let_window_close() {
  auto close_window = std::move(close_window_);
  close_window_ = nullptr;
  if (!close_window) return;
  // Closing the window destroys this view: not from inside its own signal.
  std::weak_ptr<bool> alive = alive_;
  engine_.post_to_main()([alive, close_window = std::move(close_window)] {
    if (alive.lock()) close_window();
  });
}

gboolean WebKitView::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                      gpointer self_ptr) {
  auto* self = static_cast<WebKitView*>(self_ptr);
  if (self->close_window_ &&
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    self->page_asked_to_stay_ = true;  // the user answers, as long as it takes
  }
  return FALSE;  // the engine's own dialog
}

void WebKitView::on_load_changed(WebKitWebView* widget, WebKitLoadEvent event, gpointer self_ptr) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<WebKitView*>(self_ptr);
  const char* uri = webkit_web_view_get_uri(widget);
  self->committed_url_ = uri ? uri : "";
  // A close the page's question stopped is over once the page moves on; its
  // window.close() from then on is the page's own again.
  self->close_window_ = nullptr;
}

void WebKitView::on_close(WebKitWebView*, gpointer self_ptr) {
  auto* self = static_cast<WebKitView*>(self_ptr);
  // The page let the user's close go ahead.
  if (self->close_window_) {
    self->let_window_close();
    return;
  }
  if (self->options_.on_close_requested) {
    self->options_.on_close_requested();
    return;
  }
  // A page's window.close() ends the page, not the window: the page area
  // goes blank and the window stays until the user closes it.
  GtkWidget* widget = GTK_WIDGET(self->view_);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
    webkit_web_view_load_uri(self->view_, "about:blank");
  }
}

void open_popup(Engine& engine, const std::string& url, const MayAskPermissions& may_ask) {
  // A content manager of its own: none of the opening view's start-up
  // scripts or message channel.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(),
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* popup = popup_window_for(view, engine, may_ask, /*own_scripts=*/true);
  gtk_widget_show_all(popup);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
}

}  // namespace quorila::shell::gtk
