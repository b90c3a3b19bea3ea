// The short hint that tells how to get the screen or the pointer back when
// a page takes the full screen or locks the pointer: "Press Esc to exit",
// over the top of the page for a few seconds.
#pragma once

#include <gtk/gtk.h>

namespace quorila::shell::gtk {

class ExitHint {
 public:
  // Puts the hint over `window`'s child (before the window is shown: the
  // child moves into an overlay).
  explicit ExitHint(GtkWidget* window);
  ~ExitHint();
  ExitHint(const ExitHint&) = delete;
  ExitHint& operator=(const ExitHint&) = delete;

  // Shows the hint for a few seconds.
  void show();
  void hide();

 private:
  static gboolean on_timeout(gpointer self);

  GtkWidget* hint_;
  guint timeout_ = 0;
};

}  // namespace quorila::shell::gtk
