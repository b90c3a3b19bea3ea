// The start-up floors the real program is measured against: the least a
// GTK window with a WebKit view needs to show the service, with the same
// engine set-up as the program (browsing data and cache in folders of
// their own, cookies on disk, sandboxed web processes).
//
//   startup_floor_direct <service URL>   loads the service at once
//   startup_floor_design <service URL>   starts on the connecting page
//       (dist/index.html, served from a custom scheme with the same page
//       information the program gives it), which probes the service and
//       replaces itself with it
//
// The design floor's ways of warming the service's connection while the
// page process starts, chosen by QUORILA_FLOOR_WARM (a benchmark's switch;
// the program reads no such variable):
//   link           <link rel="preconnect"> to the service in the page's head
//   dns            webkit_web_context_prefetch_dns for the service's host
//   load           the program's means: a load of the service asked for
//                  before the local page and refused at its navigation
//                  decision, so that WebKit connects and requests nothing
//   load-unstyled  as load, with the page's style left out (to see what
//                  the page's own rendering costs; not a page to ship)
//
// Built with -DQUORILA_STARTUP_TRACE=ON (preset linux-trace) both write the
// program's start-up marks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "base/startup_trace.h"

namespace {

constexpr char kTitle[] = "Quorila";
constexpr char kIdentifier[] = "com.example.startup-floor";

#ifdef STARTUP_FLOOR_PAGE
constexpr char kScheme[] = "floor";
std::string page;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  quorila::trace_startup("local-page-requested");
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), page.size(), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
  quorila::trace_startup("first-scheme-answer");
}

// As the program's page-information script: the page's title and the
// service's address, for every document but the service's own.
std::string page_info_script(const std::string& url) {
  const auto host = url.find("://") + 3;
  const std::string origin = url.substr(0, url.find('/', host));
  return "if (location.origin !== '" + origin + "') window.__APP__ = { name: \"" + kTitle +
         "\", url: '" + url + "' };";
}
#endif

#ifdef STARTUP_FLOOR_PAGE
// As the program: the view's first navigation decision, if it is the
// service's, is the load that only connects.
bool first_decision = true;
gboolean ignore_first_https(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !first_decision) return FALSE;
  first_decision = false;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !g_str_has_prefix(uri, "https:")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}
#endif

#ifdef QUORILA_STARTUP_TRACE
bool is_https(const char* uri) { return uri && g_str_has_prefix(uri, "https:"); }

// Marks of the service's navigation: asked for, its response, committed,
// finished.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (is_https(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
      quorila::trace_startup("https-navigation-asked");
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIRequest* request =
        webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (is_https(webkit_uri_request_get_uri(request))) quorila::trace_startup("https-response");
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (!is_https(webkit_web_view_get_uri(view))) return;
  if (event == WEBKIT_LOAD_COMMITTED) quorila::trace_startup("https-committed");
  if (event == WEBKIT_LOAD_FINISHED) quorila::trace_startup("https-finished");
}
#endif

}  // namespace

int main(int argc, char** argv) {
  quorila::trace_startup("main");
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <service URL>\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  g_set_prgname(kIdentifier);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  quorila::trace_startup("toolkit-ready");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);

  const std::string data = std::string(g_get_user_data_dir()) + "/" + kIdentifier;
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + kIdentifier;
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), (data + "/cookies.sqlite").c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();

#ifdef STARTUP_FLOOR_PAGE
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(STARTUP_FLOOR_PAGE, &text, &length, nullptr)) {
    std::fputs("cannot read " STARTUP_FLOOR_PAGE "\n", stderr);
    return 1;
  }
  page.assign(text, length);
  const char* warm = g_getenv("QUORILA_FLOOR_WARM");
  const std::string how = warm ? warm : "";
  // A diagnosis, not a page to ship: the connecting page without its style
  // (no web font family, no layout work beyond plain text).
  if (how == "load-unstyled") {
    const auto from = page.find("<style>");
    const auto to = page.find("</style>");
    if (from != std::string::npos && to != std::string::npos) page.erase(from, to + 8 - from);
  }
  if (how == "link") {
    const auto head = page.find("<head>");
    if (head != std::string::npos)
      page.insert(head + 6, "\n<link rel=\"preconnect\" href=\"" + url + "\">");
  }
  if (how == "dns") {
    const auto host = url.find("://") + 3;
    const auto end = url.find_first_of(":/", host);
    webkit_web_context_prefetch_dns(context, url.substr(host, end - host).c_str());
  }
  g_free(text);
  webkit_web_context_register_uri_scheme(context, kScheme, &serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  WebKitUserScript* script =
      webkit_user_script_new(page_info_script(url).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string start = std::string(kScheme) + "://localhost/";
#else
  const std::string& start = url;
#endif
  quorila::trace_startup("engine-ready");

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
#ifdef QUORILA_STARTUP_TRACE
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
#endif
  gtk_container_add(GTK_CONTAINER(window), view);
#ifdef STARTUP_FLOOR_PAGE
  if (how == "load" || how == "load-unstyled") {
    g_signal_connect(view, "decide-policy", G_CALLBACK(&ignore_first_https), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  }
#endif
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  quorila::trace_startup("webview-created");
  gtk_widget_show_all(window);
  quorila::trace_startup("window-shown");
  gtk_main();
  g_object_unref(context);
  return 0;
}
