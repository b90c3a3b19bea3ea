#include "shell/gtk/window_taskbar.h"

#include <utility>

#include "shell/gtk/launcher_entry.h"

namespace quorila::shell::gtk {

WindowTaskbar::WindowTaskbar(GtkWindow* window, std::string app_identifier)
    : window_(GTK_WINDOW(g_object_ref(window))), app_identifier_(std::move(app_identifier)) {}

WindowTaskbar::~WindowTaskbar() { g_object_unref(window_); }

void WindowTaskbar::show_count(const std::optional<desktop::UnreadCount>& count) {
  // The launcher shows a number only (no text): beyond the maximum it is
  // the maximum plus one, as the badge's "99+" on the other system.
  LauncherEntry& entry = LauncherEntry::for_app(app_identifier_);
  if (count) entry.set("count", g_variant_new_int64(count->value));
  entry.set("count-visible", g_variant_new_boolean(count.has_value()));
  entry.flush();
}

void WindowTaskbar::show_progress(const std::optional<desktop::Progress>& progress) {
  // The launcher has no failed state and no bar without a value: a failed
  // batch keeps its last value while it is shown, and downloads of unknown
  // size show no bar.
  LauncherEntry& entry = LauncherEntry::for_app(app_identifier_);
  const bool visible = progress && progress->percent;
  if (visible) entry.set("progress", g_variant_new_double(*progress->percent / 100.0));
  entry.set("progress-visible", g_variant_new_boolean(visible));
  entry.flush();
}

void WindowTaskbar::ask_attention(bool on) {
  // https://docs.gtk.org/gtk3/method.Window.set_urgency_hint.html
  gtk_window_set_urgency_hint(window_, on);
  LauncherEntry& entry = LauncherEntry::for_app(app_identifier_);
  entry.set("urgent", g_variant_new_boolean(on));
  entry.flush();
}

}  // namespace quorila::shell::gtk
