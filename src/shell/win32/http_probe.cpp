// The host's own request on the system's HTTP stack: the system's proxy
// settings (or the proxy the web view is given), the system's certificate
// store with every check on, no cookies, no redirects followed.
#include "shell/win32/http_probe.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/os_error.h"
#include "base/wide.h"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// Windows 8.1 and later: the system's proxy settings, with automatic
// discovery, as the browser engine uses them.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace quorila::shell::win32 {
namespace {

// The request runs in WinHTTP's asynchronous mode: the system's stack calls
// back as it goes, and closing the request handle is how a request is
// cancelled ("the application can cancel an asynchronous operation by
// closing the request handle": the WinHTTP reference, WinHttpCloseHandle
// and "Asynchronous completion"), so no thread of ours is ever blocked in a
// call on a handle that another closes. What the probe and the callbacks
// share lives until WinHTTP reports the request handle closing.
struct Exchange {
  // Recursive: WinHTTP may call back on the thread of the call it was
  // given, while that thread holds the lock (WinHttpSendRequest below).
  std::recursive_mutex mutex;
  std::condition_variable_any changed;
  std::optional<Result<int>> result;
  bool cancelled = false;
  HINTERNET request = nullptr;  // open until `closed`
  bool closed = false;

  void finish(Result<int> outcome) {
    if (!result) result = std::move(outcome);
    changed.notify_all();
  }
  // Takes the request handle out, to be closed by the caller (outside the
  // lock: WinHTTP may call back while closing it). Call with `mutex` held.
  HINTERNET take_request() {
    closed = true;
    return std::exchange(request, nullptr);
  }
};

// What the callbacks get as their context: a reference to the exchange,
// dropped when the request handle closes.
using Holder = std::shared_ptr<Exchange>;

Error error_of(const char* what, DWORD code) {
  return make_error(std::string(what) + ": " + os_error_text(static_cast<long>(code)));
}

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  auto* holder = reinterpret_cast<Holder*>(context);
  if (!holder) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;
    return;
  }
  Exchange& exchange = **holder;
  std::lock_guard lock(exchange.mutex);
  // A request the probe has closed (or is closing) is not touched again.
  if (exchange.closed || exchange.result) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(handle, nullptr)) {
        exchange.finish(error_of("waiting for the answer", GetLastError()));
      }
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      DWORD code = 0;
      DWORD size = sizeof(code);
      if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
                              WINHTTP_NO_HEADER_INDEX)) {
        exchange.finish(static_cast<int>(code));
      } else {
        exchange.finish(error_of("reading the answer's status", GetLastError()));
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* failed = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      const bool sending = failed && failed->dwResult == API_SEND_REQUEST;
      exchange.finish(error_of(sending ? "sending the request" : "waiting for the answer",
                               failed ? failed->dwError : ERROR_WINHTTP_INTERNAL_ERROR));
      break;
    }
    default:
      break;
  }
}

class WinHttpProbe final : public HttpProbe {
 public:
  explicit WinHttpProbe(HttpProbeRequest request)
      : request_(std::move(request)), exchange_(std::make_shared<Exchange>()) {}
  ~WinHttpProbe() override { close(); }

  Result<int> run() override {
    {
      std::lock_guard lock(exchange_->mutex);
      if (exchange_->cancelled) return make_error("cancelled");
    }
    if (Result<void> started = start(); !started) {
      close();
      return started.error();
    }
    // The stack's own time-outs do not bound every step everywhere: this
    // thread keeps the time too.
    std::unique_lock lock(exchange_->mutex);
    exchange_->changed.wait_for(lock, request_.timeout,
                                [&] { return exchange_->result || exchange_->cancelled; });
    Result<int> outcome = exchange_->result ? *exchange_->result
                          : exchange_->cancelled
                              ? Result<int>(make_error("cancelled"))
                              : Result<int>(make_error("no answer within the time-out"));
    lock.unlock();
    close();
    return outcome;
  }

  void cancel() override {
    {
      std::lock_guard lock(exchange_->mutex);
      exchange_->cancelled = true;
      exchange_->changed.notify_all();
    }
    close_request();
  }

 private:
  // Opens the handles and sends the request; the answer comes through
  // on_status.
  Result<void> start() {
    std::optional<std::wstring> proxy;
    if (request_.proxy) {
      proxy = winhttp_proxy(*request_.proxy);
      if (!proxy) {
        return make_error("the web view's proxy cannot be used by the system's HTTP stack");
      }
    }
    std::wstring url = widen(request_.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
      return make_error("not an address the host can ask: " + request_.url);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    session_ = WinHttpOpen(
        L"Quorila", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
        proxy ? proxy->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
        WINHTTP_FLAG_ASYNC);
    // Before Windows 8.1: the system's default settings.
    if (!session_ && !proxy) {
      session_ = WinHttpOpen(L"Quorila", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    if (!session_) return error_of("making the request", GetLastError());
    const int limit =
        static_cast<int>(std::clamp<long long>(request_.timeout.count(), 1, 0x7fffffff));
    WinHttpSetTimeouts(session_, limit, limit, limit, limit);
    connection_ = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
    if (!connection_) return error_of("making the request", GetLastError());
    HINTERNET handle = WinHttpOpenRequest(
        connection_, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_REFRESH | (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) return error_of("making the request", GetLastError());
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
    // The context first, so that even the handle's closing finds it.
    auto* holder = new Holder(exchange_);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
        WinHttpSetStatusCallback(
            handle, &on_status,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      const DWORD code = GetLastError();
      WinHttpCloseHandle(handle);
      delete holder;  // no callback will
      return error_of("making the request", code);
    }
    {
      std::lock_guard lock(exchange_->mutex);
      exchange_->request = handle;
      if (exchange_->cancelled) return make_error("cancelled");
      // Under the lock, so that a callback of this request waits until the
      // handle is where cancel() finds it.
      if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              0, context)) {
        return error_of("sending the request", GetLastError());
      }
    }
    return {};
  }

  // Cancels the request if it is still open (see Exchange).
  void close_request() {
    HINTERNET handle = nullptr;
    {
      std::lock_guard lock(exchange_->mutex);
      handle = exchange_->take_request();
    }
    if (handle) WinHttpCloseHandle(handle);
  }

  void close() {
    close_request();
    if (connection_) WinHttpCloseHandle(std::exchange(connection_, nullptr));
    if (session_) WinHttpCloseHandle(std::exchange(session_, nullptr));
  }

  const HttpProbeRequest request_;
  const std::shared_ptr<Exchange> exchange_;
  // Used by run() only (its thread); the request handle is the exchange's.
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
};

}  // namespace

std::optional<std::wstring> winhttp_proxy(const web::Url& proxy) {
  if (proxy.scheme() != "http") return std::nullopt;
  return widen(proxy.hostname() + ":" + std::to_string(proxy.port_number().value_or(80)));
}

std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request) {
  return std::make_unique<WinHttpProbe>(std::move(request));
}

}  // namespace quorila::shell::win32
