// The permission question bar on a real display: only the user answers it.
// Its buttons have no mnemonics (a key meant for the page never answers),
// answers that come right after a question appears are ignored, and the
// keyboard reaches the bar by F6 from the page and goes back to the page
// with the answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/focus_return.h"
#include "shell/gtk/hang_bar.h"
#include "shell/gtk/permission_bar.h"

namespace quorila::shell::gtk {
namespace {

using Answer = QuestionBar::Answer;

// A bar's buttons by label.
GtkWidget* button(GtkWidget* bar, const std::string& label) {
  GtkWidget* area = gtk_info_bar_get_action_area(GTK_INFO_BAR(bar));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* found = nullptr;
  for (GList* c = children; c; c = c->next) {
    if (GTK_IS_BUTTON(c->data) && gtk_button_get_label(GTK_BUTTON(c->data)) == label) {
      found = GTK_WIDGET(c->data);
    }
  }
  g_list_free(children);
  return found;
}
GtkWidget* button(QuestionBar& bar, const std::string& label) {
  return button(bar.widget(), label);
}

// A bar's button by the text it shows (a mnemonic's underscore is not
// shown).
GtkWidget* shown_button(GtkWidget* bar, const std::string& text) {
  GtkWidget* area = gtk_info_bar_get_action_area(GTK_INFO_BAR(bar));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* found = nullptr;
  for (GList* c = children; c; c = c->next) {
    GtkWidget* label = GTK_IS_BUTTON(c->data) ? gtk_bin_get_child(GTK_BIN(c->data)) : nullptr;
    if (GTK_IS_LABEL(label) && gtk_label_get_text(GTK_LABEL(label)) == text) {
      found = GTK_WIDGET(c->data);
    }
  }
  g_list_free(children);
  return found;
}

void send_key(GtkWidget* widget, guint keyval, guint state = 0) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->key.keyval = keyval;
  event->key.state = state;
  // Key bindings (Tab's among them) go by the key's code.
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(widget)),
                                        keyval, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  event->key.send_event = TRUE;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// A bar above a stand-in for the page (an entry: something that takes the
// keyboard) in a shown window, on the test's own clock.
template <typename Bar, typename BarAnswer>
class BarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    bar_ = std::make_unique<Bar>([this] { return now_; });
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    page_ = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(box), bar_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), page_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    bar_->reach_from(page_);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(page_);
    settle();
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    bar_.reset();
  }
  GtkWidget* focus() const { return gtk_window_get_focus(GTK_WINDOW(window_)); }

  gint64 now_ = 1'000'000'000;
  std::unique_ptr<Bar> bar_;
  GtkWidget* window_ = nullptr;
  GtkWidget* page_ = nullptr;
  std::vector<BarAnswer> answers_;
};

class QuestionBarTest : public BarTest<QuestionBar, Answer> {
 protected:
  void ask(const std::string& text) {
    bar_->ask(text, [this](Answer a) { answers_.push_back(a); });
    settle();
  }
};

TEST_F(QuestionBarTest, ButtonsHaveNoMnemonics) {
  for (const char* name : {"Block", "Allow"}) {
    GtkWidget* b = button(*bar_, name);
    ASSERT_NE(b, nullptr) << name;
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(b));
    ASSERT_TRUE(GTK_IS_LABEL(label)) << name;
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), guint{GDK_KEY_VoidSymbol}) << name;
  }
}

// Each question, also one that waited its turn, ignores answers for its
// first half second.
TEST_F(QuestionBarTest, AnswersRightAfterAQuestionAppearsAreIgnored) {
  ask("first");
  struct Step {
    gint64 after_us;
    const char* button;
    std::vector<Answer> answers;
  };
  const Step steps[] = {
      {0, "Allow", {}},
      {QuestionBar::kAnswerDelayUs - 1, "Allow", {}},
      {QuestionBar::kAnswerDelayUs, "Allow", {Answer::Allow}},
  };
  const gint64 shown = now_;
  for (const auto& step : steps) {
    now_ = shown + step.after_us;
    gtk_button_clicked(GTK_BUTTON(button(*bar_, step.button)));
    EXPECT_EQ(answers_, step.answers) << step.after_us;
  }

  ask("second");  // shows at once: nothing else waits
  ask("third");   // waits for the second
  now_ += 1;
  gtk_button_clicked(GTK_BUTTON(button(*bar_, "Block")));
  EXPECT_EQ(answers_, (std::vector<Answer>{Answer::Allow}));
  now_ += QuestionBar::kAnswerDelayUs;
  gtk_button_clicked(GTK_BUTTON(button(*bar_, "Block")));
  EXPECT_EQ(answers_, (std::vector<Answer>{Answer::Allow, Answer::Block}));
  // The third has just appeared.
  now_ += 1;
  gtk_button_clicked(GTK_BUTTON(button(*bar_, "Allow")));
  EXPECT_EQ(answers_.size(), 2u);
  EXPECT_TRUE(bar_->asking());
}

TEST_F(QuestionBarTest, F6TakesTheKeyboardToTheBarAndTheAnswerGivesItBack) {
  // Nothing asked: F6 is the page's.
  send_key(page_, GDK_KEY_F6);
  EXPECT_EQ(focus(), page_);

  ask("question");
  send_key(page_, GDK_KEY_F6);
  EXPECT_EQ(focus(), button(*bar_, "Block")) << "Block first";
  send_key(focus(), GDK_KEY_F6);
  EXPECT_EQ(focus(), page_) << "F6 in the bar goes back to the page";
  send_key(page_, GDK_KEY_F6);
  now_ += QuestionBar::kAnswerDelayUs;
  ASSERT_TRUE(GTK_IS_BUTTON(focus()));
  gtk_button_clicked(GTK_BUTTON(focus()));  // what Enter or Space on it do
  EXPECT_EQ(answers_, std::vector<Answer>{Answer::Block});
  settle();
  EXPECT_EQ(focus(), page_);
}

// Tab and Shift+Tab from the page (or past its last field) never land on
// the bar: a key meant for the page, and then Space or Enter, would answer.
TEST_F(QuestionBarTest, TabFromThePageDoesNotReachTheBar) {
  ask("question");
  now_ += QuestionBar::kAnswerDelayUs;
  struct Case {
    const char* name;
    guint keyval;
    guint state;
  };
  const Case cases[] = {
      {"Tab", GDK_KEY_Tab, 0},
      {"Shift+Tab", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK},
  };
  for (const auto& c : cases) {
    gtk_widget_grab_focus(page_);
    for (int i = 0; i < 3; ++i) {
      send_key(focus(), c.keyval, c.state);
      GtkWidget* now = focus();
      EXPECT_FALSE(now && gtk_widget_is_ancestor(now, bar_->widget())) << c.name << " " << i + 1;
    }
  }
  gtk_widget_grab_focus(page_);
  send_key(page_, GDK_KEY_F6);
  EXPECT_EQ(focus(), button(*bar_, "Block")) << "F6 still does";
  EXPECT_TRUE(answers_.empty());
}

// The question about a hung page is such a bar too: the user types on
// while the page hangs (nothing tells them it does), so no key of theirs
// may end the page and lose what they typed.
class HangBarTest : public BarTest<HangBar, HangAnswer> {
 protected:
  void ask(const std::string& text = "Quorila is not responding.") {
    bar_->ask(HangQuestion{text, "Wait", "End page"},
              [this](HangAnswer a) { answers_.push_back(a); });
    settle();
  }
  GtkWidget* wait() const { return shown_button(bar_->widget(), "Wait"); }
  GtkWidget* end() const { return shown_button(bar_->widget(), "End page"); }
};

TEST_F(HangBarTest, KeysMeantForThePageAnswerNothing) {
  ask();
  ASSERT_TRUE(GTK_IS_BUTTON(wait()));
  ASSERT_TRUE(GTK_IS_BUTTON(end()));
  for (GtkWidget* b : {wait(), end()}) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(b));
    ASSERT_TRUE(GTK_IS_LABEL(label));
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), guint{GDK_KEY_VoidSymbol})
        << gtk_button_get_label(GTK_BUTTON(b));
  }
  now_ += QuestionBar::kAnswerDelayUs;
  for (guint key : {GDK_KEY_e, GDK_KEY_w, GDK_KEY_E, GDK_KEY_W}) {
    send_key(page_, key, GDK_MOD1_MASK);
    send_key(page_, key);
  }
  send_key(page_, GDK_KEY_Return);
  send_key(page_, GDK_KEY_space);
  settle();
  EXPECT_TRUE(answers_.empty());
  EXPECT_TRUE(bar_->asking());
  EXPECT_EQ(focus(), page_);
}

TEST_F(HangBarTest, AnswersRightAfterTheQuestionAppearsAreIgnored) {
  ask();
  const gint64 shown = now_;
  now_ = shown + QuestionBar::kAnswerDelayUs - 1;
  gtk_button_clicked(GTK_BUTTON(end()));
  EXPECT_TRUE(answers_.empty());
  now_ = shown + QuestionBar::kAnswerDelayUs;
  gtk_button_clicked(GTK_BUTTON(end()));
  EXPECT_EQ(answers_, std::vector<HangAnswer>{HangAnswer::End});
  EXPECT_FALSE(bar_->asking());
}

// F6 puts the keyboard on "Wait" (the choice that loses nothing); the
// page has it again when the bar goes, answered or withdrawn.
TEST_F(HangBarTest, F6ReachesWaitAndThePageGetsTheKeyboardBack) {
  struct Case {
    const char* name;
    bool withdraw;
    std::vector<HangAnswer> answers;
  };
  const Case cases[] = {
      {"answered", false, {HangAnswer::Wait}},
      {"withdrawn", true, {}},
  };
  for (const auto& c : cases) {
    answers_.clear();
    gtk_widget_grab_focus(page_);
    ask();
    send_key(page_, GDK_KEY_F6);
    EXPECT_EQ(focus(), wait()) << c.name;
    now_ += QuestionBar::kAnswerDelayUs;
    if (c.withdraw) {
      bar_->withdraw();
    } else {
      ASSERT_TRUE(GTK_IS_BUTTON(focus())) << c.name;
      gtk_button_clicked(GTK_BUTTON(focus()));  // what Enter or Space on it do
    }
    settle();
    EXPECT_EQ(answers_, c.answers) << c.name;
    EXPECT_FALSE(bar_->asking()) << c.name;
    EXPECT_EQ(focus(), page_) << c.name;
  }
}

// A question asked again takes the place of the first: one answer, for the
// shown one; a withdrawn question is never answered.
TEST_F(HangBarTest, OnlyTheShownQuestionIsAnswered) {
  ask("first");
  ask("second");
  now_ += QuestionBar::kAnswerDelayUs;
  gtk_button_clicked(GTK_BUTTON(end()));
  EXPECT_EQ(answers_, std::vector<HangAnswer>{HangAnswer::End});
  EXPECT_FALSE(bar_->asking());
  ask("third");
  bar_->withdraw();
  now_ += QuestionBar::kAnswerDelayUs;
  EXPECT_EQ(answers_.size(), 1u);
}

// A focused widget that goes (a bar's button as the bar closes) leaves the
// window with no focus: the page gets it back, once GTK has done.
TEST(FocusReturnTest, AWindowLeftWithoutFocusGivesItToThePage) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* page = gtk_entry_new();
  GtkWidget* closing = gtk_button_new_with_label("Close");
  gtk_box_pack_start(GTK_BOX(box), closing, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), page, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  FocusReturn focus_return(GTK_WINDOW(window), page);
  gtk_widget_grab_focus(closing);
  settle();
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), closing);
  gtk_widget_hide(closing);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), nullptr);
  settle();
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), page);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace quorila::shell::gtk
