// The question about a page that has stopped answering: a question bar at
// the top of the window, above the page, with the words the host gives
// ("Wait" first, then the choice that ends the page). It behaves as the
// permission question does (see QuestionBar): no key meant for the page
// answers it, F6 reaches it, answers are ignored for a moment after it
// appears, and the page gets the keyboard back when it goes. It never
// blocks the main loop; the host takes it away when the page answers again.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "shell/gtk/permission_bar.h"
#include "shell/webview.h"

namespace quorila::shell::gtk {

class HangBar {
 public:
  // `clock`: as QuestionBar's.
  explicit HangBar(std::function<gint64()> clock = &g_get_monotonic_time);
  ~HangBar();
  HangBar(const HangBar&) = delete;
  HangBar& operator=(const HangBar&) = delete;

  // The bar, hidden while nothing is asked. The caller packs it.
  GtkWidget* widget() const { return bar_.widget(); }
  // See QuestionBar::reach_from.
  void reach_from(GtkWidget* page) { bar_.reach_from(page); }

  // Shows `question` (in place of one shown before); `answered` is called
  // once, with the user's answer (closing the bar is "Wait").
  void ask(const HangQuestion& question, std::function<void(HangAnswer)> answered);
  // Takes the question away without an answer.
  void withdraw();
  bool asking() const { return bar_.asking(); }

 private:
  using Answered = std::function<void(HangAnswer)>;
  QuestionBar bar_;
  // The shown question's; emptied when it is withdrawn, so that nothing is
  // answered then.
  std::shared_ptr<Answered> answered_;
};

}  // namespace quorila::shell::gtk
