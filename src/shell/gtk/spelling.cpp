/*
 * The first view to arrive marks its web context and waits for a finished load; that queues a
 * low-priority idle callback, which offers the locale's languages to the engine and enables
 * checking if any were kept.
 */
#include "shell/gtk/spelling.h"

#include <string>
#include <vector>

#include "shell/environment/spelling_languages.h"

namespace quorila::shell::gtk {
namespace {

constexpr char kStartedKey[] = "quorila-spelling";

gboolean set_up(gpointer context_ptr) {
  auto* context = static_cast<WebKitWebContext*>(context_ptr);
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    names.emplace_back(*name);
  }
  const std::vector<std::string> languages = shell::spelling_languages(names);
  if (languages.empty()) return G_SOURCE_REMOVE;
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  // The engine reads up to this null; the pointers borrow from `languages`, which must outlive the
  // call.
  list.push_back(nullptr);
  // The engine keeps the languages it finds a dictionary for.
  // https://webkitgtk.org/reference/webkit2gtk/stable/method.WebContext.set_spell_checking_languages.html
  webkit_web_context_set_spell_checking_languages(context, list.data());
  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  if (loaded && *loaded) webkit_web_context_set_spell_checking_enabled(context, TRUE);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The null data must match the connection's for the handler to be found; later loads then queue
  // nothing.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_load_changed), nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // The reference keeps the context alive until the idle source is removed, even if the view goes
  // first.
  g_idle_add_full(G_PRIORITY_LOW, &set_up, g_object_ref(context), g_object_unref);
}

}  // namespace

void start_spelling_after_first_load(WebKitWebView* view) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // Set before the load ends, so a second view arriving meanwhile also stops here.
  if (g_object_get_data(G_OBJECT(context), kStartedKey)) return;
  g_object_set_data(G_OBJECT(context), kStartedKey, GINT_TO_POINTER(1));
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
}

}  // namespace quorila::shell::gtk
