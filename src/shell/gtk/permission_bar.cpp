#include "shell/gtk/permission_bar.h"

#include <utility>

namespace quorila::shell::gtk {
namespace {

enum Response { kAllow = 1, kBlock = 2 };

bool is_f6(const GdkEventKey& event) {
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  return event.keyval == GDK_KEY_F6 && (mods == 0 || mods == GDK_SHIFT_MASK);
}

}  // namespace

QuestionBar::QuestionBar(std::function<gint64()> clock) : clock_(std::move(clock)) {
  bar_ = gtk_info_bar_new();
  g_object_ref_sink(bar_);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_QUESTION);
  label_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label_);
  // No mnemonics: a key the page is meant to get never answers. Block
  // comes first, where F6 puts the keyboard.
  first_button_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "Block", kBlock);
  second_button_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "Allow", kAllow);
  // The info bar reads an underscore as a mnemonic; the words are shown as
  // they are.
  gtk_button_set_use_underline(GTK_BUTTON(first_button_), FALSE);
  gtk_button_set_use_underline(GTK_BUTTON(second_button_), FALSE);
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
  g_signal_connect(bar_, "key-press-event", G_CALLBACK(&on_bar_key), this);
  // Tab (or Shift+Tab) out of the page passes the bar by: only F6 enters it.
  // https://docs.gtk.org/gtk3/signal.Widget.focus.html
  g_signal_connect(bar_, "focus", G_CALLBACK(&on_focus), this);
  // A bar that shows only later (its window was hidden) counts from then.
  g_signal_connect(bar_, "map", G_CALLBACK(&on_map), this);
}

QuestionBar::~QuestionBar() {
  g_signal_handlers_disconnect_by_data(bar_, this);
  drop_all();
  if (page_) {
    g_signal_handlers_disconnect_by_data(page_, this);
    g_object_unref(page_);
  }
  g_object_unref(bar_);
}

void QuestionBar::ask(std::string text, std::function<void(Answer)> done, Labels labels) {
  questions_.push_back({std::move(text), std::move(done), std::move(labels)});
  if (questions_.size() == 1) show_next();
}

void QuestionBar::drop_all() {
  auto questions = std::move(questions_);
  questions_.clear();
  hide();
  for (auto& question : questions) {
    if (question.done) question.done(Answer::Dismissed);
  }
  if (!questions.empty() && questions_.empty() && settled_) settled_();
}

void QuestionBar::reach_from(GtkWidget* page) {
  if (page_) {
    g_signal_handlers_disconnect_by_data(page_, this);
    g_object_unref(page_);
  }
  page_ = GTK_WIDGET(g_object_ref(page));
  // Before the page's own handling: the page never gets F6 while a
  // question shows, so it cannot keep the keyboard from the bar.
  g_signal_connect(page_, "key-press-event", G_CALLBACK(&on_page_key), this);
}

void QuestionBar::hide() {
  // The keyboard goes back to the page rather than nowhere (and never on
  // to the next question's buttons).
  GtkWidget* toplevel = gtk_widget_get_toplevel(bar_);
  GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
  if (page_ && focus && gtk_widget_is_ancestor(focus, bar_)) gtk_widget_grab_focus(page_);
  gtk_widget_hide(bar_);
}

void QuestionBar::show_next() {
  hide();
  if (questions_.empty()) return;
  const std::string& text = questions_.front().text;
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  gtk_button_set_label(GTK_BUTTON(first_button_), questions_.front().labels.first.c_str());
  gtk_button_set_label(GTK_BUTTON(second_button_), questions_.front().labels.second.c_str());
  atk_object_set_name(gtk_widget_get_accessible(bar_), text.c_str());
  shown_at_ = clock_();
  gtk_widget_show(bar_);
}

void QuestionBar::on_map(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<QuestionBar*>(self_ptr);
  self->shown_at_ = self->clock_();
}

gboolean QuestionBar::on_page_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<QuestionBar*>(self_ptr);
  if (!is_f6(*event) || self->questions_.empty() || !gtk_widget_get_visible(self->bar_)) {
    return FALSE;
  }
  gtk_widget_grab_focus(self->first_button_);
  return TRUE;
}

gboolean QuestionBar::on_focus(GtkWidget* bar, GtkDirectionType, gpointer) {
  // Moving on inside the bar (the keyboard is there already) goes on as
  // usual; from outside, the bar takes no focus.
  if (gtk_container_get_focus_child(GTK_CONTAINER(bar))) return FALSE;
  g_signal_stop_emission_by_name(bar, "focus");
  return FALSE;
}

gboolean QuestionBar::on_bar_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<QuestionBar*>(self_ptr);
  if (!is_f6(*event) || !self->page_) return FALSE;
  gtk_widget_grab_focus(self->page_);
  return TRUE;
}

void QuestionBar::on_response(GtkInfoBar*, gint response, gpointer self_ptr) {
  auto* self = static_cast<QuestionBar*>(self_ptr);
  if (self->questions_.empty()) return;
  // Too soon after the question appeared to be an answer to it.
  if (self->clock_() - self->shown_at_ < kAnswerDelayUs) return;
  Question question = std::move(self->questions_.front());
  self->questions_.pop_front();
  const Answer answer = response == kAllow   ? Answer::Allow
                        : response == kBlock ? Answer::Block
                                             : Answer::Dismissed;
  self->show_next();
  if (question.done) question.done(answer);
  if (self->questions_.empty() && self->settled_) self->settled_();
}

}  // namespace quorila::shell::gtk
