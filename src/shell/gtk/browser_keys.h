// The keys and mouse buttons a window of the program answers, as a browser
// does: find, print, reload and history. The page sees every key first;
// these act only on keys it left alone (did not preventDefault), and only on
// the user's own (never on one a script made). Zoom and developer-tool keys
// are not among them. When a page takes the full screen or locks the
// pointer, a hint says how to get them back.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/gtk/exit_hint.h"
#include "shell/gtk/find_bar.h"

namespace quorila::shell::gtk {

class BrowserKeys {
 public:
  // `window` is the toplevel holding `view` (the main window or a popup);
  // the find bar goes above the view. Made before the window is shown.
  BrowserKeys(GtkWidget* window, WebKitWebView* view);
  ~BrowserKeys();
  BrowserKeys(const BrowserKeys&) = delete;
  BrowserKeys& operator=(const BrowserKeys&) = delete;

 private:
  bool act_on(const GdkEventKey& event);
  void print();
  FindBar& find();
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean on_enter_fullscreen(WebKitWebView*, gpointer self);
  static gboolean on_leave_fullscreen(WebKitWebView*, gpointer self);

  GtkWidget* window_;
  WebKitWebView* view_;
  WebKitUserContentManager* content_ = nullptr;
  // Made when first asked for: nothing of it before the first page.
  std::unique_ptr<FindBar> find_;
  ExitHint hint_;
  // The page has the pointer locked (as far as its messages tell).
  bool pointer_locked_ = false;
};

}  // namespace quorila::shell::gtk
