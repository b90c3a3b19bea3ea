#include "shell/gtk/hang_bar.h"

#include <string>
#include <utility>

namespace quorila::shell::gtk {
namespace {

enum Response { kWait = 1, kEnd = 2 };

// A button label with its first letter as the mnemonic (Alt+W, Alt+E).
std::string with_mnemonic(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';  // a literal underscore
    out += c;
  }
  return "_" + out;
}

}  // namespace

HangBar::HangBar() {
  bar_ = gtk_info_bar_new();
  g_object_ref_sink(bar_);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_WARNING);
  label_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label_);
  wait_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "", kWait);
  end_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "", kEnd);
  gtk_widget_show_all(bar_);
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_hide(bar_);
  g_signal_connect(bar_, "response", G_CALLBACK(&on_response), this);
}

HangBar::~HangBar() {
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_object_unref(bar_);
}

void HangBar::ask(const HangQuestion& question, std::function<void(HangAnswer)> answered) {
  answered_ = std::move(answered);
  gtk_label_set_text(GTK_LABEL(label_), question.text.c_str());
  gtk_button_set_label(GTK_BUTTON(wait_), with_mnemonic(question.wait_label).c_str());
  gtk_button_set_use_underline(GTK_BUTTON(wait_), TRUE);
  gtk_button_set_label(GTK_BUTTON(end_), with_mnemonic(question.end_label).c_str());
  gtk_button_set_use_underline(GTK_BUTTON(end_), TRUE);
  atk_object_set_name(gtk_widget_get_accessible(bar_), question.text.c_str());
  gtk_widget_show(bar_);
}

void HangBar::withdraw() {
  answered_ = nullptr;
  gtk_widget_hide(bar_);
}

void HangBar::on_response(GtkInfoBar*, gint response, gpointer self_ptr) {
  auto* self = static_cast<HangBar*>(self_ptr);
  if (response != kWait && response != kEnd) return;
  auto answered = std::move(self->answered_);
  self->answered_ = nullptr;
  gtk_widget_hide(self->bar_);
  if (answered) answered(response == kEnd ? HangAnswer::End : HangAnswer::Wait);
}

}  // namespace quorila::shell::gtk
