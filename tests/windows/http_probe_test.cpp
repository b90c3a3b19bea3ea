// The host's own request on the system's HTTP stack, against a loopback
// server of the test's own: any answer is an answer, nothing else is.
#include "shell/win32/http_probe.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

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
