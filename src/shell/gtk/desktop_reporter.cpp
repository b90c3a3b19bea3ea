/*
 * Turns signals of a WebKitGTK view, its context and its window into desktop events for one
 * callback. The constructor connects the handlers with the object itself as their data, and the
 * destructor disconnects them. A commit stores the address that later title reports carry.
 * Downloads take a separate path: one started by this view gets a record of its own, shared by its
 * handlers, which reaches the callback through a weak pointer, so the download may outlive the
 * reporter.
 */
#include "shell/gtk/desktop_reporter.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace quorila::shell::gtk {
namespace {

// One download being watched for its view's host.
struct Watched {
  std::weak_ptr<DesktopReporter::Report> report;
  std::uint64_t id = 0;
  bool failed = false;
};

void report_download(WebKitDownload* download, const Watched& watched,
                     desktop::DownloadUpdate::State state) {
  // The lock keeps the callback alive for the whole call, even if that call destroys the reporter.
  // Once the reporter is gone it yields null, and the download goes on unreported.
  const auto report = watched.report.lock();
  if (!report || !*report) return;
  desktop::DownloadUpdate update;
  update.id = watched.id;
  update.received = webkit_download_get_received_data_length(download);
  // The size the server announced (0: it did not say).
  // https://webkitgtk.org/reference/webkit2gtk/stable/method.URIResponse.get_content_length.html
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    // A length of 0 leaves the total untouched: with 500 bytes received and no announced size,
    // only the received count is filled in.
    if (const guint64 length = webkit_uri_response_get_content_length(response)) {
      update.total = length;
    }
  }
  update.state = state;
  (*report)(update);
}

void on_received(WebKitDownload* download, guint64, gpointer data) {
  report_download(download, *static_cast<Watched*>(data), desktop::DownloadUpdate::State::Running);
}

// Notes the failure without reporting it, so that a failed download gets one closing report, from
// on_finished, instead of two.
void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<Watched*>(data)->failed = true;  // "finished" follows
}

// https://webkitgtk.org/reference/webkit2gtk/stable/signal.Download.finished.html
// ("finished" also comes after "failed")
void on_finished(WebKitDownload* download, gpointer data) {
  const auto& watched = *static_cast<Watched*>(data);
  report_download(download, watched,
                  watched.failed ? desktop::DownloadUpdate::State::Failed
                                 : desktop::DownloadUpdate::State::Finished);
}

}  // namespace

DesktopReporter::DesktopReporter(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window,
                                 Report report)
    : context_(context),
      view_(view),
      window_(window),
      report_(std::make_shared<Report>(std::move(report))) {
  // https://webkitgtk.org/reference/webkit2gtk/stable/property.WebView.title.html
  g_signal_connect(view_, "notify::title", G_CALLBACK(&on_title), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(&on_show_notification), this);
  // https://docs.gtk.org/gtk3/property.Window.is-active.html
  if (window_) g_signal_connect(window_, "notify::is-active", G_CALLBACK(&on_active), this);
  g_signal_connect(context_, "download-started", G_CALLBACK(&on_download_started), this);
}

// No reference is held on the view, the context or the window, so they must still exist here.
// Handlers on downloads stay connected: their data is the Watched record, not this object, and
// they fall silent once report_ is released.
DesktopReporter::~DesktopReporter() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

void DesktopReporter::on_title(WebKitWebView* view, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<DesktopReporter*>(self_ptr);
  const char* title = webkit_web_view_get_title(view);
  (*self->report_)(desktop::TitleChanged{title ? title : "", self->committed_});
}

void DesktopReporter::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                      gpointer self_ptr) {
  // Before the commit the view's address may belong to a load that never replaces the current
  // document.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<DesktopReporter*>(self_ptr);
  const char* uri = webkit_web_view_get_uri(view);
  self->committed_ = uri ? uri : "";
  // A new document has no title of its own until it sets one; whatever the
  // view says now may still be the last document's.
  (*self->report_)(desktop::TitleChanged{"", self->committed_});
}

gboolean DesktopReporter::on_show_notification(WebKitWebView*, WebKitNotification*,
                                               gpointer self_ptr) {
  (*static_cast<DesktopReporter*>(self_ptr)->report_)(desktop::NotificationShown{});
  return FALSE;  // shown by the handlers after this one
}

void DesktopReporter::on_active(GtkWindow* window, GParamSpec*, gpointer self_ptr) {
  (*static_cast<DesktopReporter*>(self_ptr)->report_)(
      desktop::WindowActivation{gtk_window_is_active(window) != FALSE});
}

void DesktopReporter::on_download_started(WebKitWebContext*, WebKitDownload* download,
                                          gpointer self_ptr) {
  auto* self = static_cast<DesktopReporter*>(self_ptr);
  // The context may serve several views; downloads of another view, or of none (null), are left
  // out.
  if (webkit_download_get_web_view(download) != self->view_) return;
  // Static, so ids do not repeat between reporters: if one view's download gets 1, the next one
  // watched gets 2, whichever view it is in.
  static std::uint64_t next_id = 0;
  auto* watched = new Watched{self->report_, ++next_id, false};
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.Download.received-data.html
  g_signal_connect(download, "received-data", G_CALLBACK(&on_received), watched);
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), watched);
  // The last handler owns the record: it goes with the download.
  g_signal_connect_data(
      download, "finished", G_CALLBACK(&on_finished), watched,
      [](gpointer data, GClosure*) { delete static_cast<Watched*>(data); }, GConnectFlags{});
}

}  // namespace quorila::shell::gtk
