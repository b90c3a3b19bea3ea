// What a WebKitGTK view reports for the desktop (desktop_events.h): its
// top-level document's title with the committed address, the notifications
// it shows, its downloads' progress, and its window's activation. Made only
// for a view whose host asked for these reports.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/desktop/desktop_events.h"

namespace quorila::shell::gtk {

class DesktopReporter {
 public:
  using Report = std::function<void(const desktop::DesktopEvent&)>;

  // Connects to `view`, its context's downloads and `window`. Connect it
  // before any other "show-notification" handler of the view (one that
  // shows the notification itself ends the signal there).
  DesktopReporter(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window, Report report);
  ~DesktopReporter();
  DesktopReporter(const DesktopReporter&) = delete;
  DesktopReporter& operator=(const DesktopReporter&) = delete;

 private:
  static void on_title(WebKitWebView*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer self);
  static void on_active(GtkWindow*, GParamSpec*, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer self);

  WebKitWebContext* context_;
  WebKitWebView* view_;
  GtkWindow* window_;
  // Downloads outlive views; they report through this while it lasts.
  std::shared_ptr<Report> report_;
  std::string committed_;
};

}  // namespace quorila::shell::gtk
