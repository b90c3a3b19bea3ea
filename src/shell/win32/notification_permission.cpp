#include "shell/win32/notification_permission.h"

#include "shell/win32/com_handler.h"

namespace quorila::shell::win32 {

NotificationPermission::NotificationPermission(ICoreWebView2* webview,
                                               std::function<bool(const std::string&)> may_ask)
    : webview_(webview),
      may_ask_(std::make_shared<std::function<bool(const std::string&)>>(std::move(may_ask))) {
  // "PermissionRequested runs when content in a WebView requests permission
  // to access some privileged resources"; a State left at DEFAULT is "the
  // default browser behavior ..., which normally prompt users for decision"
  // (the SDK's WebView2.idl).
  auto handler = com::make_handler<ICoreWebView2PermissionRequestedEventHandler>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [weak = std::weak_ptr<std::function<bool(const std::string&)>>(may_ask_)](
          ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        if (!args) return S_OK;
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        if (FAILED(args->get_PermissionKind(&kind)) ||
            kind != COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS) {
          return S_OK;
        }
        // The page whose top-level document asks decides, as on the other
        // engine: never an address the request names itself.
        com::CoString source;
        const auto may_ask = weak.lock();
        const bool allowed = may_ask && *may_ask && sender &&
                             SUCCEEDED(sender->get_Source(source.put())) &&
                             (*may_ask)(source.utf8());
        if (allowed) return S_OK;  // the runtime asks, and keeps the answer
        return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      });
  registered_ = webview_ && SUCCEEDED(webview_->add_PermissionRequested(handler.Get(), &token_));
}

NotificationPermission::~NotificationPermission() {
  *may_ask_ = nullptr;
  if (registered_) webview_->remove_PermissionRequested(token_);
}

}  // namespace quorila::shell::win32
