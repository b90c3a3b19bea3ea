// The question a page's permission request puts to the user: a bar at the
// top of the window, above the page (as browsers show it), with Allow,
// Block and a close button. It never blocks the page or the main loop;
// questions asked while one is showing wait their turn.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>

namespace quorila::shell::gtk {

class QuestionBar {
 public:
  // Dismissed: closed without an answer, or withdrawn (see drop_all).
  enum class Answer { Allow, Block, Dismissed };

  QuestionBar();
  ~QuestionBar();  // answers every waiting question Dismissed
  QuestionBar(const QuestionBar&) = delete;
  QuestionBar& operator=(const QuestionBar&) = delete;

  // The bar, hidden while nothing is asked. The caller packs it.
  GtkWidget* widget() const { return bar_; }

  // Asks `text`; `done` is called once, with the user's answer.
  void ask(std::string text, std::function<void(Answer)> done);
  // Withdraws every question, shown or waiting (the page went away).
  void drop_all();
  // Whether a question is shown or waiting.
  bool asking() const { return !questions_.empty(); }
  // Called whenever the last question has been answered or withdrawn.
  void on_settled(std::function<void()> settled) { settled_ = std::move(settled); }

 private:
  struct Question {
    std::string text;
    std::function<void(Answer)> done;
  };
  static void on_response(GtkInfoBar*, gint response, gpointer self);
  void show_next();

  GtkWidget* bar_;
  GtkWidget* label_;
  std::deque<Question> questions_;  // the front one is shown
  std::function<void()> settled_;
};

}  // namespace quorila::shell::gtk
