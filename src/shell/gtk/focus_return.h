// Keyboard focus that comes back to the page: when a bar above the page
// (the find bar, a question) closes with the focus inside it, and when the
// window is activated with nothing focused, the focus goes back to the
// view, and the page's own focused field has it again.
#pragma once

#include <gtk/gtk.h>

namespace quorila::shell::gtk {

class FocusReturn {
 public:
  FocusReturn(GtkWindow* window, GtkWidget* view);
  ~FocusReturn();
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

 private:
  static void on_set_focus(GtkWindow*, GtkWidget* widget, gpointer self);
  static void on_active(GtkWindow*, GParamSpec*, gpointer self);
  void focus_view_later();

  GtkWindow* window_;
  GtkWidget* view_;
  guint pending_ = 0;
};

}  // namespace quorila::shell::gtk
