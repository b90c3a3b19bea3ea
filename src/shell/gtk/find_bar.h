// The find bar of a window: a small bar above the page with a search field,
// previous and next buttons and the count of matches, driven by the engine's
// find controller (every match highlighted, case-insensitive, wrapping
// around, following the field as the user types).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace quorila::shell::gtk {

class FindBar {
 public:
  // Puts `view` in a vertical box, where a bar can later go above it without
  // moving the view (which would unrealize it).
  static void make_room(WebKitWebView* view);
  // Puts the (hidden) bar above `view`, in the view's box.
  explicit FindBar(WebKitWebView* view);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // Shows the bar with its field focused and its text selected.
  void open();
  // Hides the bar, clears the highlights and gives the focus back to the page.
  void close();
  // Moves to the next or previous match; opens the bar when it has no text.
  void next();
  void previous();

 private:
  void search();
  void start_search(bool from_top);
  void show_count();
  static void on_selection_forgotten(GObject* view, GAsyncResult* result, gpointer pending);
  static void on_changed(GtkSearchEntry*, gpointer self);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_found(WebKitFindController*, guint count, gpointer self);
  static void on_failed(WebKitFindController*, gpointer self);
  static void on_mode(GObject*, GParamSpec*, gpointer self);

  WebKitWebView* view_;
  WebKitFindController* find_;
  GtkWidget* bar_;
  GtkWidget* entry_;
  GtkWidget* status_;
  // Which match is current (from 1) and how many there are; 0 when unknown.
  guint index_ = 0;
  guint count_ = 0;
  // Whether the search started from a known place (the top of the page), so
  // that the current match has a number.
  bool numbered_ = false;
  bool searching_ = false;
  // A new search has not answered yet.
  bool counting_ = false;
  // Tells a late answer of the page which search it was for.
  std::shared_ptr<guint> generation_ = std::make_shared<guint>(0);
};

}  // namespace quorila::shell::gtk
