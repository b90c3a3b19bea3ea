// Who may ask for web notifications on WebView2: only the pages the host's
// rule names (the service's own); a request from any other page is refused
// without a question. An allowed page gets the runtime's own question, whose
// answer the runtime keeps in its profile. Other kinds of permission are
// left to the runtime as before.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <string>

namespace quorila::shell::win32 {

class NotificationPermission {
 public:
  // `may_ask` gets the address of the web view's top-level document.
  NotificationPermission(ICoreWebView2* webview,
                         std::function<bool(const std::string& top_level_url)> may_ask);
  ~NotificationPermission();
  NotificationPermission(const NotificationPermission&) = delete;
  NotificationPermission& operator=(const NotificationPermission&) = delete;

 private:
  Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
  EventRegistrationToken token_{};
  bool registered_ = false;
  std::shared_ptr<std::function<bool(const std::string&)>> may_ask_;
};

}  // namespace quorila::shell::win32
