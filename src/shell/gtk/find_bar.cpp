#include "shell/gtk/find_bar.h"

#include <string>

namespace quorila::shell::gtk {
namespace {

// Case does not matter, the search wraps around at the end of the page, and
// the engine highlights every match (up to the count given; the count must
// stay well below the largest number, which the engine takes as none).
// https://webkitgtk.org/reference/webkit2gtk/stable/method.FindController.search.html
constexpr guint kOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr guint kMaxMatches = 1000;

// The engine searches from the page's selection onwards and does not say
// which match it found, so the selection goes first (in a script world of
// the program's own, where the page sees nothing of the script): the search
// then starts at the top, and the match it finds first is the first. A
// selection inside a frame is out of the top document's reach: then the
// current match has no number (the script answers false).
constexpr char kFindWorld[] = "quorila-find";
constexpr char kForgetSelection[] = R"js(
(() => {
  getSelection().removeAllRanges();
  const active = document.activeElement;
  return !(active && (active.tagName === 'IFRAME' || active.tagName === 'FRAME'));
})()
)js";

struct PendingSearch {
  FindBar* bar;
  std::weak_ptr<guint> generation;
  guint wanted;
};

GtkWidget* icon_button(const char* icon, const char* name, GCallback clicked, gpointer self) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, name);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  gtk_widget_set_focus_on_click(button, FALSE);
  g_signal_connect_swapped(button, "clicked", clicked, self);
  return button;
}

// Puts `view` in a vertical box in its place, unless it is in one already.
GtkWidget* box_of(GtkWidget* view) {
  GtkWidget* parent = gtk_widget_get_parent(view);
  if (!parent) return nullptr;
  if (GTK_IS_BOX(parent) &&
      gtk_orientable_get_orientation(GTK_ORIENTABLE(parent)) == GTK_ORIENTATION_VERTICAL) {
    return parent;
  }
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(parent), view);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(parent), box);
  gtk_widget_show(box);
  g_object_unref(view);
  return box;
}

}  // namespace

void FindBar::make_room(WebKitWebView* view) { box_of(GTK_WIDGET(view)); }

FindBar::FindBar(WebKitWebView* view)
    : view_(view), find_(webkit_web_view_get_find_controller(view)) {
  // No mnemonic: Alt+F is the page's while the bar is open.
  GtkWidget* label = gtk_label_new("Find in page:");
  entry_ = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 28);
  // The label names the field, also for screen readers.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry_);
  atk_object_set_name(gtk_widget_get_accessible(entry_), "Find in page");
  status_ = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(status_), 12);
  gtk_label_set_xalign(GTK_LABEL(status_), 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row),
                     icon_button("go-up-symbolic", "Previous match",
                                 G_CALLBACK(+[](FindBar* self) { self->previous(); }), this),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row),
                     icon_button("go-down-symbolic", "Next match",
                                 G_CALLBACK(+[](FindBar* self) { self->next(); }), this),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), status_, FALSE, FALSE, 0);
  // A close button of its own, which (unlike the bar's) has a name.
  gtk_box_pack_start(GTK_BOX(row),
                     icon_button("window-close-symbolic", "Close the find bar",
                                 G_CALLBACK(+[](FindBar* self) { self->close(); }), this),
                     FALSE, FALSE, 0);

  // https://docs.gtk.org/gtk3/class.SearchBar.html
  bar_ = gtk_search_bar_new();
  g_object_ref_sink(bar_);
  gtk_container_add(GTK_CONTAINER(bar_), row);
  if (GtkWidget* box = box_of(GTK_WIDGET(view_))) {
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), bar_, 0);
  }
  gtk_widget_show_all(bar_);

  g_signal_connect(entry_, "search-changed", G_CALLBACK(&on_changed), this);
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(&on_entry_key), this);
  // Ctrl+G and Ctrl+Shift+G in the field.
  g_signal_connect_swapped(entry_, "next-match", G_CALLBACK(+[](FindBar* self) { self->next(); }),
                           this);
  g_signal_connect_swapped(entry_, "previous-match",
                           G_CALLBACK(+[](FindBar* self) { self->previous(); }), this);
  // Closed by close(), from a key or the close button.
  g_signal_connect(bar_, "notify::search-mode-enabled", G_CALLBACK(&on_mode), this);
  // https://webkitgtk.org/reference/webkit2gtk/stable/class.FindController.html
  g_signal_connect(find_, "found-text", G_CALLBACK(&on_found), this);
  g_signal_connect(find_, "failed-to-find-text", G_CALLBACK(&on_failed), this);
}

FindBar::~FindBar() {
  g_signal_handlers_disconnect_by_data(find_, this);
  g_signal_handlers_disconnect_by_data(entry_, this);
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_object_unref(bar_);
}

void FindBar::open() {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  if (!searching_) search();  // highlights again what was searched before
}

void FindBar::close() {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE);  // on_mode does the rest
}

void FindBar::next() {
  if (!searching_) {
    open();
    return;
  }
  if (counting_) return;  // the new search has not started yet
  webkit_find_controller_search_next(find_);
  if (count_ > 0 && count_ <= kMaxMatches) index_ = index_ >= count_ ? 1 : index_ + 1;
  show_count();
}

void FindBar::previous() {
  if (!searching_) {
    open();
    return;
  }
  if (counting_) return;
  webkit_find_controller_search_previous(find_);
  if (count_ > 0 && count_ <= kMaxMatches) index_ = index_ <= 1 ? count_ : index_ - 1;
  show_count();
}

void FindBar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  index_ = 0;
  count_ = 0;
  ++*generation_;  // an earlier search still waiting for the page starts no more
  if (!text || !*text) {
    searching_ = false;
    counting_ = false;
    webkit_find_controller_search_finish(find_);
    gtk_label_set_text(GTK_LABEL(status_), "");
    return;
  }
  // Each new text is searched from the top of the page, so that the count
  // of the match found first is known: the engine names no match's place.
  if (searching_) webkit_find_controller_search_finish(find_);
  searching_ = true;
  counting_ = true;
  // https://webkitgtk.org/reference/webkit2gtk/stable/method.WebView.evaluate_javascript.html
  webkit_web_view_evaluate_javascript(view_, kForgetSelection, -1, kFindWorld, nullptr, nullptr,
                                      &on_selection_forgotten,
                                      new PendingSearch{this, generation_, *generation_});
}

void FindBar::on_selection_forgotten(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingSearch> pending(static_cast<PendingSearch*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool from_top = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  const auto generation = pending->generation.lock();
  if (!generation || *generation != pending->wanted) return;  // gone, or searched afresh since
  pending->bar->start_search(from_top);
}

void FindBar::start_search(bool from_top) {
  if (!searching_) return;
  numbered_ = from_top;
  webkit_find_controller_search(find_, gtk_entry_get_text(GTK_ENTRY(entry_)), kOptions,
                                kMaxMatches);
}

void FindBar::show_count() {
  if (!searching_) {
    gtk_label_set_text(GTK_LABEL(status_), "");
  } else if (count_ == 0) {
    gtk_label_set_text(GTK_LABEL(status_), "No matches");
  } else if (count_ > kMaxMatches) {
    // The engine stops counting there.
    const std::string text = "More than " + std::to_string(kMaxMatches) + " matches";
    gtk_label_set_text(GTK_LABEL(status_), text.c_str());
  } else if (!numbered_ || index_ == 0) {
    // Where the search started is not known: how many, but not which.
    const std::string text = std::to_string(count_) + (count_ == 1 ? " match" : " matches");
    gtk_label_set_text(GTK_LABEL(status_), text.c_str());
  } else {
    const std::string text = std::to_string(index_) + " of " + std::to_string(count_);
    gtk_label_set_text(GTK_LABEL(status_), text.c_str());
  }
}

void FindBar::on_changed(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->search(); }

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<FindBar*>(self_ptr);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (mods == GDK_SHIFT_MASK) {
        self->previous();
      } else if (mods == 0) {
        self->next();
      } else {
        return FALSE;
      }
      return TRUE;
    case GDK_KEY_Escape:
      if (mods != 0) return FALSE;
      self->close();
      return TRUE;
    default:
      return FALSE;
  }
}

void FindBar::on_found(WebKitFindController*, guint count, gpointer self_ptr) {
  auto* self = static_cast<FindBar*>(self_ptr);
  // Only the answer to a new search counts the matches; moving to the next
  // or previous one reports a single match.
  if (!self->searching_ || !self->counting_) return;
  self->counting_ = false;
  self->count_ = count;
  self->index_ = 1;
  self->show_count();
}

void FindBar::on_failed(WebKitFindController*, gpointer self_ptr) {
  auto* self = static_cast<FindBar*>(self_ptr);
  if (!self->searching_) return;
  self->counting_ = false;
  self->count_ = 0;
  self->index_ = 0;
  self->show_count();
}

void FindBar::on_mode(GObject*, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<FindBar*>(self_ptr);
  if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(self->bar_))) return;
  self->searching_ = false;
  self->counting_ = false;
  self->index_ = 0;
  self->count_ = 0;
  ++*self->generation_;
  webkit_find_controller_search_finish(self->find_);
  gtk_label_set_text(GTK_LABEL(self->status_), "");
  gtk_widget_grab_focus(GTK_WIDGET(self->view_));
}

}  // namespace quorila::shell::gtk
