// The keys and mouse buttons a window of the program answers, as a browser
// does: find, print, reload and history. The page sees every key first;
// these act only on keys it left alone (did not preventDefault). Zoom and
// developer-tool keys are not among them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/gtk/find_bar.h"

namespace quorila::shell::gtk {

class BrowserKeys {
 public:
  // `window` is the toplevel holding `view`; the find bar goes above the view.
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
  static void on_history_key(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

  GtkWidget* window_;
  WebKitWebView* view_;
  WebKitUserContentManager* content_ = nullptr;
  // Made when first asked for: nothing of it before the first page.
  std::unique_ptr<FindBar> find_;
};

}  // namespace quorila::shell::gtk
