// The question about a page that has stopped answering: a bar at the top of
// the window, above the page, like the permission question, with the words
// the host gives ("Wait" and the choice that ends the page). It never blocks
// the main loop; the host takes it away when the page answers again.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/webview.h"

namespace quorila::shell::gtk {

class HangBar {
 public:
  HangBar();
  ~HangBar();
  HangBar(const HangBar&) = delete;
  HangBar& operator=(const HangBar&) = delete;

  // The bar, hidden while nothing is asked. The caller packs it.
  GtkWidget* widget() const { return bar_; }

  // Shows `question` (in place of one shown before); `answered` is called
  // once, with the user's answer.
  void ask(const HangQuestion& question, std::function<void(HangAnswer)> answered);
  // Takes the question away without an answer.
  void withdraw();
  bool asking() const { return static_cast<bool>(answered_); }

 private:
  static void on_response(GtkInfoBar*, gint response, gpointer self);

  GtkWidget* bar_;
  GtkWidget* label_;
  GtkWidget* wait_;
  GtkWidget* end_;
  std::function<void(HangAnswer)> answered_;
};

}  // namespace quorila::shell::gtk
