/*
 * Queues questions for the user and shows them one at a time in an info bar. ask() appends to the
 * queue, on_response() answers the front question and brings up the one behind it, and drop_all()
 * answers everything left as Dismissed. A question leaves the queue before its callback runs, so a
 * callback may ask again.
 */
#include "shell/gtk/permission_bar.h"

#include <utility>

namespace quorila::shell::gtk {
namespace {

enum Response { kAllow = 1, kBlock = 2 };

}  // namespace

QuestionBar::QuestionBar() {
  bar_ = gtk_info_bar_new();
  // The object holds its own reference, so the bar stays valid until the destructor whatever its
  // container does.
  g_object_ref_sink(bar_);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_QUESTION);
  label_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label_);
  // Mnemonics (Alt+B, Alt+A) answer from the keyboard; screen readers read
  // the buttons as "Block" and "Allow".
  gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "_Block", kBlock);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "_Allow", kAllow);
  GtkWidget* close = gtk_button_new_with_label("\u2715");
  gtk_widget_set_tooltip_text(close, "Close");
  atk_object_set_name(gtk_widget_get_accessible(close), "Close");
  gtk_info_bar_add_action_widget(GTK_INFO_BAR(bar_), close, GTK_RESPONSE_CLOSE);
  gtk_widget_show_all(bar_);
  // Hidden until something is asked, also when the window shows all of
  // its children.
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_hide(bar_);
  g_signal_connect(bar_, "response", G_CALLBACK(&on_response), this);
}

QuestionBar::~QuestionBar() {
  g_signal_handlers_disconnect_by_data(bar_, this);
  drop_all();
  g_object_unref(bar_);
}

void QuestionBar::ask(std::string text, std::function<void(Answer)> done) {
  questions_.push_back({std::move(text), std::move(done)});
  // One entry means the queue was empty and nothing shows; otherwise on_response() gets to the new
  // question in its turn.
  if (questions_.size() == 1) show_next();
}

void QuestionBar::drop_all() {
  // Taken out first: a question asked from a callback lands in the emptied queue and is not
  // dismissed by this loop.
  auto questions = std::move(questions_);
  questions_.clear();
  gtk_widget_hide(bar_);
  for (auto& question : questions) {
    if (question.done) question.done(Answer::Dismissed);
  }
  if (!questions.empty() && questions_.empty() && settled_) settled_();
}

void QuestionBar::show_next() {
  if (questions_.empty()) {
    gtk_widget_hide(bar_);
    return;
  }
  const std::string& text = questions_.front().text;
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  atk_object_set_name(gtk_widget_get_accessible(bar_), text.c_str());
  gtk_widget_show(bar_);
}

void QuestionBar::on_response(GtkInfoBar*, gint response, gpointer self_ptr) {
  auto* self = static_cast<QuestionBar*>(self_ptr);
  if (self->questions_.empty()) return;
  Question question = std::move(self->questions_.front());
  self->questions_.pop_front();
  // Any response other than the two buttons' counts as Dismissed.
  const Answer answer = response == kAllow   ? Answer::Allow
                        : response == kBlock ? Answer::Block
                                             : Answer::Dismissed;
  self->show_next();
  if (question.done) question.done(answer);
  // The callback may have asked something new, and then nothing has settled yet.
  if (self->questions_.empty() && self->settled_) self->settled_();
}

}  // namespace quorila::shell::gtk
