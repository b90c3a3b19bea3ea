#include "shell/gtk/focus_return.h"

namespace quorila::shell::gtk {

FocusReturn::FocusReturn(GtkWindow* window, GtkWidget* view) : window_(window), view_(view) {
  // A focused widget that is hidden (a bar's button once the bar closes)
  // leaves the window with no focus at all: keys then reach nothing.
  // https://docs.gtk.org/gtk3/signal.Window.set-focus.html
  g_signal_connect_after(window_, "set-focus", G_CALLBACK(&on_set_focus), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(&on_active), this);
}

FocusReturn::~FocusReturn() {
  if (pending_) g_source_remove(pending_);
  g_signal_handlers_disconnect_by_data(window_, this);
}

void FocusReturn::on_set_focus(GtkWindow*, GtkWidget* widget, gpointer self_ptr) {
  if (!widget) static_cast<FocusReturn*>(self_ptr)->focus_view_later();
}

void FocusReturn::on_active(GtkWindow* window, GParamSpec*, gpointer self_ptr) {
  // GTK gives the focus back to the widget that had it; only a window left
  // without one needs the view focused.
  if (gtk_window_is_active(window) && !gtk_window_get_focus(window)) {
    static_cast<FocusReturn*>(self_ptr)->focus_view_later();
  }
}

// Not inside the signal: GTK is still changing the focus there.
void FocusReturn::focus_view_later() {
  if (pending_) return;
  pending_ = g_idle_add(
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<FocusReturn*>(self_ptr);
        self->pending_ = 0;
        // Only while the view is still this window's, shown, and nothing
        // else has taken the focus meanwhile.
        if (!gtk_window_get_focus(self->window_) &&
            gtk_widget_get_toplevel(self->view_) == GTK_WIDGET(self->window_) &&
            gtk_widget_is_drawable(self->view_)) {
          gtk_widget_grab_focus(self->view_);
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace quorila::shell::gtk
