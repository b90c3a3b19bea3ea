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
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/os_error.h"
#include "base/wide.h"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// Windows 8.1 and later: the system's proxy settings, with automatic
// discovery, as the browser engine uses them.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace quorila::shell::win32 {
namespace {

// What a request's thread and the probe share. The request's thread may
// outlive the probe: a stack that does not keep to its time-outs, or that a
// closed handle does not wake, leaves only that thread waiting.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  std::optional<Result<int>> result;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;

  // Closes the handles still open. Call with `mutex` held.
  void close_all() {
    for (HINTERNET* handle : {&request, &connection, &session}) {
      if (*handle) WinHttpCloseHandle(*handle);
      *handle = nullptr;
    }
  }
};

Error failure(Exchange& exchange, const char* what) {
  const DWORD code = GetLastError();
  std::lock_guard lock(exchange.mutex);
  exchange.close_all();
  if (exchange.cancelled) return make_error("cancelled");
  return make_error(std::string(what) + ": " + os_error_text(static_cast<long>(code)));
}

// The request itself, with the blocking calls of the system's stack.
Result<int> ask(const HttpProbeRequest& request, Exchange& exchange) {
  std::optional<std::wstring> proxy;
  if (request.proxy) {
    proxy = winhttp_proxy(*request.proxy);
    if (!proxy) return make_error("the web view's proxy cannot be used by the system's HTTP stack");
  }
  std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    return make_error("not an address the host can ask: " + request.url);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  HINTERNET handle = nullptr;
  {
    std::lock_guard lock(exchange.mutex);
    if (exchange.cancelled) return make_error("cancelled");
    exchange.session = WinHttpOpen(
        L"Quorila", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
        proxy ? proxy->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // Before Windows 8.1: the system's default settings.
    if (!exchange.session && !proxy) {
      exchange.session = WinHttpOpen(L"Quorila", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (exchange.session) {
      const int limit =
          static_cast<int>(std::clamp<long long>(request.timeout.count(), 1, 0x7fffffff));
      WinHttpSetTimeouts(exchange.session, limit, limit, limit, limit);
      exchange.connection = WinHttpConnect(exchange.session, host.c_str(), parts.nPort, 0);
    }
    if (exchange.connection) {
      exchange.request = WinHttpOpenRequest(
          exchange.connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
          WINHTTP_DEFAULT_ACCEPT_TYPES,
          WINHTTP_FLAG_REFRESH |
              (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    }
    if (exchange.request) {
      DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
      WinHttpSetOption(exchange.request, WINHTTP_OPTION_DISABLE_FEATURE, &features,
                       sizeof(features));
    }
    handle = exchange.request;
  }
  if (!handle) return failure(exchange, "making the request");
  // The blocking calls run outside the lock: cancel() closes the request
  // handle, which ends them where the stack allows it.
  if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          0)) {
    return failure(exchange, "sending the request");
  }
  if (!WinHttpReceiveResponse(handle, nullptr)) return failure(exchange, "waiting for the answer");
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failure(exchange, "reading the answer's status");
  }
  std::lock_guard lock(exchange.mutex);
  exchange.close_all();
  return static_cast<int>(status);
}

class WinHttpProbe final : public HttpProbe {
 public:
  explicit WinHttpProbe(HttpProbeRequest request)
      : request_(std::move(request)), exchange_(std::make_shared<Exchange>()) {}

  Result<int> run() override {
    // The request runs on a thread of its own and this one keeps the time:
    // the stack's own time-outs do not bound every step everywhere.
    {
      std::lock_guard lock(exchange_->mutex);
      if (exchange_->cancelled) return make_error("cancelled");
    }
    std::thread([exchange = exchange_, request = request_] {
      Result<int> result = ask(request, *exchange);
      std::lock_guard lock(exchange->mutex);
      exchange->result = std::move(result);
      exchange->changed.notify_all();
    }).detach();
    std::unique_lock lock(exchange_->mutex);
    exchange_->changed.wait_for(lock, request_.timeout,
                                [&] { return exchange_->result || exchange_->cancelled; });
    if (exchange_->result) return *exchange_->result;
    if (!exchange_->cancelled) {
      exchange_->cancelled = true;
      if (exchange_->request) WinHttpCloseHandle(exchange_->request);
      exchange_->request = nullptr;
      return make_error("no answer within the time-out");
    }
    return make_error("cancelled");
  }

  void cancel() override {
    std::lock_guard lock(exchange_->mutex);
    exchange_->cancelled = true;
    if (exchange_->request) WinHttpCloseHandle(exchange_->request);
    exchange_->request = nullptr;
    exchange_->changed.notify_all();
  }

 private:
  const HttpProbeRequest request_;
  const std::shared_ptr<Exchange> exchange_;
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
