/*
 * Lays a hidden label over a window's content and shows it for four seconds at a time. The
 * constructor moves the window's child into an overlay with the hint above it; after that, showing
 * and hiding only change visibility. One timer id, 0 when no timer is pending, is shared by all
 * the methods that start, stop or end the wait.
 */
#include "shell/gtk/exit_hint.h"

namespace quorila::shell::gtk {
namespace {

constexpr char kText[] = "Press Esc to exit";
constexpr guint kShownSeconds = 4;

}  // namespace

ExitHint::ExitHint(GtkWidget* window) {
  GtkWidget* label = gtk_label_new(kText);
  gtk_widget_set_margin_start(label, 18);
  gtk_widget_set_margin_end(label, 18);
  gtk_widget_set_margin_top(label, 10);
  gtk_widget_set_margin_bottom(label, 10);
  // The theme's look for text over content ("osd"), as video players and
  // the desktop's own notices show it.
  hint_ = gtk_event_box_new();
  // An own reference, released in the destructor, keeps hint_ valid even if the window destroys
  // its children first.
  g_object_ref_sink(hint_);
  gtk_style_context_add_class(gtk_widget_get_style_context(hint_), "osd");
  gtk_style_context_add_class(gtk_widget_get_style_context(hint_), "app-notification");
  gtk_container_add(GTK_CONTAINER(hint_), label);
  gtk_widget_set_halign(hint_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(hint_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(hint_, 24);
  gtk_widget_set_can_focus(hint_, FALSE);
  gtk_widget_show_all(hint_);
  // Keeps a later gtk_widget_show_all() on the window from revealing the hint; the label inside is
  // already visible by now.
  gtk_widget_set_no_show_all(hint_, TRUE);
  gtk_widget_hide(hint_);

  // https://docs.gtk.org/gtk3/class.Overlay.html
  GtkWidget* overlay = gtk_overlay_new();
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) {
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(window), child);
    gtk_container_add(GTK_CONTAINER(overlay), child);
    g_object_unref(child);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), hint_);
  // Clicks and the pointer go through to the page below.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), hint_, TRUE);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);
}

ExitHint::~ExitHint() {
  if (timeout_) g_source_remove(timeout_);
  g_object_unref(hint_);
}

void ExitHint::show() {
  // A repeated call starts the time anew: shown at 0 s and again at 3 s, the hint goes at about 7
  // s.
  if (timeout_) g_source_remove(timeout_);
  gtk_widget_show(hint_);
  timeout_ = g_timeout_add_seconds(kShownSeconds, &on_timeout, this);
}

void ExitHint::hide() {
  if (timeout_) g_source_remove(timeout_);
  timeout_ = 0;
  gtk_widget_hide(hint_);
}

gboolean ExitHint::on_timeout(gpointer self_ptr) {
  auto* self = static_cast<ExitHint*>(self_ptr);
  // Returning G_SOURCE_REMOVE ends this source, so its id must not reach g_source_remove() later.
  self->timeout_ = 0;
  gtk_widget_hide(self->hint_);
  return G_SOURCE_REMOVE;
}

}  // namespace quorila::shell::gtk
