// The host's own request on the system's HTTP stack: the system's proxy
// settings (or the proxy the web view is given), the system's certificate
// store with every check on, no cookies, no redirects followed.
#include "shell/win32/http_probe.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "base/os_error.h"
#include "base/wide.h"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// Windows 8.1 and later: the system's proxy settings, with automatic
// discovery, as the browser engine uses them.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace quorila::shell::win32 {
namespace {

class WinHttpProbe final : public HttpProbe {
 public:
  explicit WinHttpProbe(HttpProbeRequest request) : request_(std::move(request)) {}
  ~WinHttpProbe() override { close_all(); }

  Result<int> run() override {
    std::optional<std::wstring> proxy;
    if (request_.proxy) {
      proxy = winhttp_proxy(*request_.proxy);
      if (!proxy)
        return make_error("the web view's proxy cannot be used by the system's HTTP stack");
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

    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return make_error("cancelled");
      session_ = WinHttpOpen(
          L"Quorila", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
          proxy ? proxy->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      // Before Windows 8.1: the system's default settings.
      if (!session_ && !proxy) {
        session_ = WinHttpOpen(L"Quorila", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
      }
      if (!session_) return failure("opening an HTTP session");
      const int limit =
          static_cast<int>(std::clamp<long long>(request_.timeout.count(), 1, 0x7fffffff));
      WinHttpSetTimeouts(session_, limit, limit, limit, limit);
      connection_ = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
      if (!connection_) return failure("connecting");
      request_handle_ = WinHttpOpenRequest(
          connection_, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
          WINHTTP_DEFAULT_ACCEPT_TYPES,
          WINHTTP_FLAG_REFRESH |
              (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
      if (!request_handle_) return failure("making the request");
      DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
      WinHttpSetOption(request_handle_, WINHTTP_OPTION_DISABLE_FEATURE, &features,
                       sizeof(features));
    }
    // The blocking calls run outside the lock: cancel() closes the request
    // handle, which ends them.
    HINTERNET request = request_handle_;
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0)) {
      return failure("sending the request");
    }
    if (!WinHttpReceiveResponse(request, nullptr)) return failure("waiting for the answer");
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return failure("reading the answer's status");
    }
    close_all();
    return static_cast<int>(status);
  }

  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (request_handle_) WinHttpCloseHandle(request_handle_);
    request_handle_ = nullptr;
  }

 private:
  Error failure(const char* what) {
    const DWORD code = GetLastError();
    close_all();
    std::lock_guard lock(mutex_);
    if (cancelled_) return make_error("cancelled");
    return make_error(std::string(what) + ": " + os_error_text(static_cast<long>(code)));
  }

  void close_all() {
    std::lock_guard lock(mutex_);
    for (HINTERNET* handle : {&request_handle_, &connection_, &session_}) {
      if (*handle) WinHttpCloseHandle(*handle);
      *handle = nullptr;
    }
  }

  const HttpProbeRequest request_;
  std::recursive_mutex mutex_;
  bool cancelled_ = false;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_handle_ = nullptr;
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
