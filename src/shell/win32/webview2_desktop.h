// What a WebView2 web view reports for the desktop (desktop_events.h): its
// top-level document's title with the document's address, the
// notifications its pages show (where the runtime says so; the program then
// shows them as its own), and the progress of the downloads the host took. Made only for a view
// whose host asked for these reports; the window reports its own activation.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <functional>
#include <memory>

#include "shell/desktop/desktop_events.h"
#include "shell/win32/notification_balloon.h"

namespace quorila::shell::win32 {

class DesktopWatch {
 public:
  using Report = std::function<void(const desktop::DesktopEvent&)>;

  // `window`: the window around the web view, which a click on one of its
  // notifications brings to the front.
  DesktopWatch(ICoreWebView2* webview, HWND window, Report report);
  // Stops every report (downloads still running report nothing more).
  ~DesktopWatch();
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  // Follows a download the host has taken.
  void watch(ICoreWebView2DownloadOperation* download);
  // Reports anything through the host (a notification it showed, the
  // window's activation).
  void report(const desktop::DesktopEvent& event) const {
    if (*report_) (*report_)(event);
  }

 private:
  Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
  EventRegistrationToken title_token_{};
  bool title_registered_ = false;
  // Runtimes before ICoreWebView2_24 do not tell the host of notifications.
  Microsoft::WRL::ComPtr<ICoreWebView2_24> webview24_;
  EventRegistrationToken notification_token_{};
  std::shared_ptr<Report> report_;
  std::shared_ptr<NotificationBalloon> balloon_;
};

}  // namespace quorila::shell::win32
