// The question a page's permission request puts to the user: a bar at the
// top of the window, above the page (as browsers show it), with Block,
// Allow and a close button. It never blocks the page or the main loop;
// questions asked while one is showing wait their turn.
//
// Only the user answers: no key meant for the page answers it (the buttons
// have no mnemonics); the keyboard reaches the bar by F6 from the page,
// where Enter or Space press the focused button (Block first); and answers
// are ignored for a moment after a question appears, so that a click or
// key aimed at the page just then cannot land on it.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>

namespace quorila::shell::gtk {

// A question's two buttons' words. The first, where F6 puts the keyboard,
// is the choice that keeps things as they are: its answer is Block, the
// second's Allow.
struct QuestionLabels {
  std::string first = "Block";
  std::string second = "Allow";
};

class QuestionBar {
 public:
  // Dismissed: closed without an answer, or withdrawn (see drop_all).
  enum class Answer { Allow, Block, Dismissed };

  // How long answers are ignored after a question appears.
  static constexpr gint64 kAnswerDelayUs = 500 * 1000;

  // `clock`: the monotonic time in microseconds (tests give their own).
  explicit QuestionBar(std::function<gint64()> clock = &g_get_monotonic_time);
  ~QuestionBar();  // answers every waiting question Dismissed
  QuestionBar(const QuestionBar&) = delete;
  QuestionBar& operator=(const QuestionBar&) = delete;

  // The bar, hidden while nothing is asked. The caller packs it.
  GtkWidget* widget() const { return bar_; }

  using Labels = QuestionLabels;

  // Asks `text`; `done` is called once, with the user's answer.
  void ask(std::string text, std::function<void(Answer)> done, Labels labels = {});
  // Withdraws every question, shown or waiting (the page went away).
  void drop_all();
  // Whether a question is shown or waiting.
  bool asking() const { return !questions_.empty(); }
  // Called whenever the last question has been answered or withdrawn.
  void on_settled(std::function<void()> settled) { settled_ = std::move(settled); }
  // F6 in `page` moves the keyboard to the bar while a question shows, F6
  // in the bar back to `page`, which also gets it back when the bar goes.
  void reach_from(GtkWidget* page);

 private:
  struct Question {
    std::string text;
    std::function<void(Answer)> done;
    Labels labels;
  };
  static void on_response(GtkInfoBar*, gint response, gpointer self);
  static gboolean on_page_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_bar_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_focus(GtkWidget* bar, GtkDirectionType, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  void show_next();
  void hide();

  std::function<gint64()> clock_;
  GtkWidget* bar_;
  GtkWidget* label_;
  GtkWidget* first_button_;
  GtkWidget* second_button_;
  GtkWidget* page_ = nullptr;
  // When the shown question appeared (or the bar was last mapped).
  gint64 shown_at_ = 0;
  std::deque<Question> questions_;  // the front one is shown
  std::function<void()> settled_;
};

}  // namespace quorila::shell::gtk
