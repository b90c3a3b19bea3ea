// The host's own request on the system's HTTP stack, against a loopback
// server of the test's own: any answer is an answer, nothing else is.
#include "shell/win32/http_probe.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <winhttp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorila::shell::win32 {
namespace {

using namespace std::chrono_literals;

// A one-connection HTTP server on 127.0.0.1: it reads the request head and
// then answers `answer` as it stands, or with an empty answer holds the
// connection open until stopped.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string answer) : answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/inbox?x=1"; }
  // The request head the server read, once one came.
  std::string request() { return request_.get_future().get(); }

 private:
  void serve() {
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return request_.set_value("");
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    request_.set_value(head);
    if (!answer_.empty()) {
      send(client, answer_.data(), static_cast<int>(answer_.size()), 0);
    } else {
      while (!stop_) std::this_thread::sleep_for(20ms);
    }
    closesocket(client);
  }

  std::string answer_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::thread thread_;
  std::promise<std::string> request_;
  std::atomic<bool> stop_{false};
};

Result<int> probe(const std::string& url, std::chrono::milliseconds timeout = 5000ms) {
  return make_http_probe({url, timeout, std::nullopt})->run();
}

TEST(HttpProbe, AnyAnswerCountsWithItsStatusAndIsNotFollowed) {
  const struct {
    const char* answer;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", 503},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404},
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", 302},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.answer);
    const auto answered = probe(server.url());
    ASSERT_TRUE(answered) << c.answer << ": " << answered.error().message;
    EXPECT_EQ(*answered, c.status);
    const std::string head = server.request();
    EXPECT_EQ(head.rfind("GET /inbox?x=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_EQ(head.find("Cookie:"), std::string::npos) << head;
  }
}

TEST(HttpProbe, NoAnswerIsAFailure) {
  // Refused: a port nobody listens on (the server's, once it has gone).
  std::string refused;
  {
    LoopbackServer server("HTTP/1.1 200 OK\r\n\r\n");
    refused = server.url();
    (void)probe(refused);
  }
  EXPECT_FALSE(probe(refused));
  // Accepted and never answered: given up at the time-out.
  LoopbackServer silent("");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(silent.url(), 1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // Not an http(s) address; a proxy the system's stack cannot use.
  EXPECT_FALSE(probe("ftp://127.0.0.1/"));
  auto socks = web::Url::parse("socks5://127.0.0.1:1080");
  ASSERT_TRUE(socks);
  EXPECT_FALSE(make_http_probe({"http://127.0.0.1:1/", 1000ms, *socks})->run());
}

TEST(HttpProbe, CancelEndsAWaitingRequest) {
  LoopbackServer silent("");
  auto request = make_http_probe({silent.url(), 60000ms, std::nullopt});
  std::shared_ptr<HttpProbe> shared = std::move(request);
  auto result = std::async(std::launch::async, [shared] { return shared->run(); });
  (void)silent.request();  // the request has arrived: the probe is waiting
  shared->cancel();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "cancel did not end the wait";
  EXPECT_FALSE(result.get());
  // Cancelled before it runs: it fails at once.
  auto early = make_http_probe({silent.url(), 60000ms, std::nullopt});
  early->cancel();
  EXPECT_FALSE(early->run());
}

// Watches the probe's calls into WinHTTP, through this program's import
// table: a handle must not be closed while a call on it is under way on
// another thread, nor used once closed ("after WinHttpCloseHandle ... the
// handle must not be used": the WinHTTP reference). In asynchronous mode
// closing the request handle is the documented cancel, and no call blocks.
class WinHttpWatch {
 public:
  WinHttpWatch() {
    instance_ = this;
    patch("WinHttpCloseHandle", reinterpret_cast<void*>(&close), &real_close_);
    patch("WinHttpSendRequest", reinterpret_cast<void*>(&send), &real_send_);
    patch("WinHttpReceiveResponse", reinterpret_cast<void*>(&receive), &real_receive_);
    patch("WinHttpQueryHeaders", reinterpret_cast<void*>(&query), &real_query_);
    patch("WinHttpOpenRequest", reinterpret_cast<void*>(&open_request), &real_open_request_);
  }
  ~WinHttpWatch() {
    for (auto& [slot, original] : patched_) write(slot, original);
    instance_ = nullptr;
  }
  std::vector<std::string> faults() {
    std::lock_guard lock(mutex_);
    return faults_;
  }
  bool watching() const { return patched_.size() == 5; }

 private:
  using Close = BOOL(WINAPI*)(HINTERNET);
  using Send = BOOL(WINAPI*)(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR);
  using Receive = BOOL(WINAPI*)(HINTERNET, LPVOID);
  using Query = BOOL(WINAPI*)(HINTERNET, DWORD, LPCWSTR, LPVOID, LPDWORD, LPDWORD);
  using OpenRequest = HINTERNET(WINAPI*)(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*,
                                         DWORD);

  template <typename F>
  void patch(const char* name, void* replacement, F* real) {
    HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    void* target = winhttp ? reinterpret_cast<void*>(GetProcAddress(winhttp, name)) : nullptr;
    if (!target) return;
    *real = reinterpret_cast<F>(target);
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name; ++entry) {
      for (auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
           thunk->u1.Function; ++thunk) {
        void** slot = reinterpret_cast<void**>(&thunk->u1.Function);
        if (*slot == target) {
          patched_.emplace_back(slot, target);
          write(slot, replacement);
          return;
        }
      }
    }
  }
  static void write(void** slot, void* value) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
  }

  // A call on `handle` begins (or is found wrong) and ends.
  void enter(HINTERNET handle, const char* call) {
    std::lock_guard lock(mutex_);
    if (closed_.count(handle)) faults_.push_back(std::string(call) + " on a closed handle");
    ++busy_[handle];
  }
  void leave(HINTERNET handle) {
    std::lock_guard lock(mutex_);
    --busy_[handle];
  }
  void closing(HINTERNET handle) {
    std::lock_guard lock(mutex_);
    if (busy_[handle] > 0) faults_.push_back("a handle closed while a call on it was under way");
    closed_.insert(handle);
  }
  void opened(HINTERNET handle) {
    std::lock_guard lock(mutex_);
    closed_.erase(handle);  // the value is in use again
  }

  static BOOL WINAPI close(HINTERNET h) {
    instance_->closing(h);
    return instance_->real_close_(h);
  }
  static BOOL WINAPI send(HINTERNET h, LPCWSTR a, DWORD b, LPVOID c, DWORD d, DWORD e,
                          DWORD_PTR f) {
    instance_->enter(h, "WinHttpSendRequest");
    const BOOL result = instance_->real_send_(h, a, b, c, d, e, f);
    instance_->leave(h);
    return result;
  }
  static BOOL WINAPI receive(HINTERNET h, LPVOID r) {
    instance_->enter(h, "WinHttpReceiveResponse");
    const BOOL result = instance_->real_receive_(h, r);
    instance_->leave(h);
    return result;
  }
  static BOOL WINAPI query(HINTERNET h, DWORD a, LPCWSTR b, LPVOID c, LPDWORD d, LPDWORD e) {
    instance_->enter(h, "WinHttpQueryHeaders");
    const BOOL result = instance_->real_query_(h, a, b, c, d, e);
    instance_->leave(h);
    return result;
  }
  static HINTERNET WINAPI open_request(HINTERNET c, LPCWSTR a, LPCWSTR b, LPCWSTR d, LPCWSTR e,
                                       LPCWSTR* f, DWORD g) {
    HINTERNET made = instance_->real_open_request_(c, a, b, d, e, f, g);
    if (made) instance_->opened(made);
    return made;
  }

  static inline WinHttpWatch* instance_ = nullptr;
  Close real_close_ = nullptr;
  Send real_send_ = nullptr;
  Receive real_receive_ = nullptr;
  Query real_query_ = nullptr;
  OpenRequest real_open_request_ = nullptr;
  std::vector<std::pair<void**, void*>> patched_;
  std::mutex mutex_;
  std::map<HINTERNET, int> busy_;
  std::set<HINTERNET> closed_;
  std::vector<std::string> faults_;
};

// A request cancelled, or out of time, while it waits for the answer ends
// without a handle closed under a call on it or used after its close.
TEST(HttpProbe, AnEndedRequestNeverClosesAHandleInUse) {
  WinHttpWatch watch;
  ASSERT_TRUE(watch.watching()) << "the probe's WinHTTP calls cannot be watched";
  for (const bool cancelled : {true, false}) {
    LoopbackServer silent("");
    std::shared_ptr<HttpProbe> probe =
        make_http_probe({silent.url(), cancelled ? 60000ms : 1000ms, std::nullopt});
    auto result = std::async(std::launch::async, [probe] { return probe->run(); });
    (void)silent.request();
    std::this_thread::sleep_for(200ms);  // well inside the wait for the answer
    if (cancelled) probe->cancel();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the probe did not end";
    EXPECT_FALSE(result.get());
  }
  EXPECT_EQ(watch.faults(), std::vector<std::string>{});
}

TEST(HttpProbe, TheWebViewsProxyInTheSystemStacksForm) {
  const struct {
    const char* proxy;
    std::optional<std::wstring> expected;
  } cases[] = {
      {"http://proxy.example:3128", L"proxy.example:3128"},
      {"http://proxy.example", L"proxy.example:80"},
      {"socks5://proxy.example:1080", std::nullopt},
  };
  for (const auto& c : cases) {
    auto proxy = web::Url::parse(c.proxy);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(winhttp_proxy(*proxy), c.expected) << c.proxy;
  }
}

}  // namespace
}  // namespace quorila::shell::win32
