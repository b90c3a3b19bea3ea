/*
 * Keeps the caller's callback in a slot shared with the bar's answer lambda, so that an answer or
 * a withdrawal, whichever comes first, empties it.
 */
#include "shell/gtk/hang_bar.h"

#include <utility>

namespace quorila::shell::gtk {

HangBar::HangBar(std::function<gint64()> clock) : bar_(std::move(clock)) {
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_.widget()), GTK_MESSAGE_WARNING);
}

HangBar::~HangBar() { withdraw(); }

void HangBar::ask(const HangQuestion& question, std::function<void(HangAnswer)> answered) {
  withdraw();
  auto slot = std::make_shared<Answered>(std::move(answered));
  answered_ = slot;
  bar_.ask(
      question.text,
      [slot](QuestionBar::Answer answer) {
        Answered done = std::move(*slot);
        *slot = nullptr;
        // The first button is "Wait"; only the second ends the page.
        if (done) done(answer == QuestionBar::Answer::Allow ? HangAnswer::End : HangAnswer::Wait);
      },
      QuestionBar::Labels{question.wait_label, question.end_label});
}

void HangBar::withdraw() {
  // Empties the shared function before `drop_all`, as the lambda holds the slot too; resetting
  // `answered_` alone would leave it callable.
  if (answered_) *answered_ = nullptr;
  answered_.reset();
  bar_.drop_all();
}

}  // namespace quorila::shell::gtk
