#include "shell/win32/webview2_desktop.h"

#include <atomic>
#include <cstdint>

#include "shell/win32/com_handler.h"

namespace quorila::shell::win32 {
namespace {

using Microsoft::WRL::ComPtr;
using State = desktop::DownloadUpdate::State;

void report_download(const std::weak_ptr<DesktopWatch::Report>& weak, std::uint64_t id,
                     ICoreWebView2DownloadOperation* download) {
  const auto report = weak.lock();
  if (!report || !*report || !download) return;
  desktop::DownloadUpdate update;
  update.id = id;
  INT64 received = 0;
  if (SUCCEEDED(download->get_BytesReceived(&received)) && received > 0) {
    update.received = static_cast<std::uint64_t>(received);
  }
  // "Returns -1 if the size is unknown" (ICoreWebView2DownloadOperation,
  // TotalBytesToReceive, in the SDK's WebView2.idl).
  INT64 total = -1;
  if (SUCCEEDED(download->get_TotalBytesToReceive(&total)) && total > 0) {
    update.total = static_cast<std::uint64_t>(total);
  }
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  (void)download->get_State(&state);
  // An interrupted download could be resumed, but nothing here resumes it:
  // for the host it has failed.
  update.state = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED     ? State::Finished
                 : state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED ? State::Failed
                                                                    : State::Running;
  (*report)(update);
}

}  // namespace

DesktopWatch::DesktopWatch(ICoreWebView2* webview, HWND window, Report report)
    : webview_(webview),
      report_(std::make_shared<Report>(std::move(report))),
      balloon_(std::make_shared<NotificationBalloon>(window)) {
  // The title of the top-level document, with the address of the document
  // it belongs to (Source). "DocumentTitleChanged runs when the
  // DocumentTitle property of the WebView changes" (SDK's WebView2.idl); a
  // document without a title has "a default that may or may not match the
  // URI of the document".
  auto handler = com::make_handler<ICoreWebView2DocumentTitleChangedEventHandler>(
      IID_ICoreWebView2DocumentTitleChangedEventHandler,
      [weak = std::weak_ptr<Report>(report_)](ICoreWebView2* sender, IUnknown*) -> HRESULT {
        const auto report = weak.lock();
        if (!report || !*report || !sender) return S_OK;
        com::CoString title, source;
        if (FAILED(sender->get_DocumentTitle(title.put()))) return S_OK;
        if (FAILED(sender->get_Source(source.put()))) return S_OK;
        (*report)(desktop::TitleChanged{title.utf8(), source.utf8()});
        return S_OK;
      });
  title_registered_ =
      webview_ && SUCCEEDED(webview_->add_DocumentTitleChanged(handler.Get(), &title_token_));

  // A page's notification is shown as the program's own: "If Handled is
  // set to TRUE then WebView will not display the notification with the
  // default UI, and the host will be responsible for handling the
  // notification and for letting the web content know that the
  // notification has been displayed, clicked, or closed"
  // (ICoreWebView2NotificationReceivedEventArgs in the SDK's WebView2.idl).
  // One the program cannot show is left to the runtime's own UI.
  if (webview_ && SUCCEEDED(webview_->QueryInterface(
                      IID_ICoreWebView2_24, reinterpret_cast<void**>(webview24_.GetAddressOf())))) {
    auto received = com::make_handler<ICoreWebView2NotificationReceivedEventHandler>(
        IID_ICoreWebView2NotificationReceivedEventHandler,
        [weak = std::weak_ptr<Report>(report_),
         weak_balloon = std::weak_ptr<NotificationBalloon>(balloon_)](
            ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) -> HRESULT {
          if (const auto report = weak.lock(); report && *report) {
            (*report)(desktop::NotificationShown{});
          }
          const auto balloon = weak_balloon.lock();
          ComPtr<ICoreWebView2Notification> notification;
          if (!balloon || !args || FAILED(args->get_Notification(notification.GetAddressOf())) ||
              !notification) {
            return S_OK;
          }
          com::CoString title, body;
          (void)notification->get_Title(title.put());
          (void)notification->get_Body(body.put());
          const bool shown = balloon->show(
              std::wstring(title.view()), std::wstring(body.view()),
              [notification] { (void)notification->ReportClicked(); },
              [notification] { (void)notification->ReportClosed(); });
          if (!shown) return S_OK;
          (void)args->put_Handled(TRUE);
          (void)notification->ReportShown();
          // The page's close() takes it away ("You don't need to call
          // ReportClosed").
          EventRegistrationToken token{};
          auto close = com::make_handler<ICoreWebView2NotificationCloseRequestedEventHandler>(
              IID_ICoreWebView2NotificationCloseRequestedEventHandler,
              [weak_balloon, number = balloon->showing()](ICoreWebView2Notification*,
                                                          IUnknown*) -> HRESULT {
                if (const auto b = weak_balloon.lock(); b && b->showing() == number) b->withdraw();
                return S_OK;
              });
          (void)notification->add_CloseRequested(close.Get(), &token);
          return S_OK;
        });
    if (FAILED(webview24_->add_NotificationReceived(received.Get(), &notification_token_))) {
      webview24_.Reset();
    }
  }
}

DesktopWatch::~DesktopWatch() {
  *report_ = nullptr;
  if (title_registered_) webview_->remove_DocumentTitleChanged(title_token_);
  if (webview24_) webview24_->remove_NotificationReceived(notification_token_);
}

void DesktopWatch::watch(ICoreWebView2DownloadOperation* download) {
  if (!download) return;
  static std::atomic<std::uint64_t> next_id{0};
  const std::uint64_t id = ++next_id;
  const std::weak_ptr<Report> weak = report_;
  // The operation keeps the handlers for as long as it lives; they hold
  // nothing of the host's but the weak report.
  EventRegistrationToken token{};
  auto received = com::make_handler<ICoreWebView2BytesReceivedChangedEventHandler>(
      IID_ICoreWebView2BytesReceivedChangedEventHandler,
      [weak, id](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
        report_download(weak, id, sender);
        return S_OK;
      });
  download->add_BytesReceivedChanged(received.Get(), &token);
  auto state = com::make_handler<ICoreWebView2StateChangedEventHandler>(
      IID_ICoreWebView2StateChangedEventHandler,
      [weak, id](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
        report_download(weak, id, sender);
        return S_OK;
      });
  download->add_StateChanged(state.Get(), &token);
}

}  // namespace quorila::shell::win32
