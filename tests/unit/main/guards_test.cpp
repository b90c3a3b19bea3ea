#include <gtest/gtest.h>

#include <vector>

#include "main/guards.h"

namespace quorila::main {
namespace {

using shell::Decision;

web::Url url(const char* text) {
  auto parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

class RecordingDeferral final : public shell::NewWindowDeferral {
 public:
  explicit RecordingDeferral(std::optional<Decision>& out) : out_(out) {}
  void decide(Decision d) override { out_ = d; }

 private:
  std::optional<Decision>& out_;
};

struct Case {
  const char* target;
  Decision expected;
  const char* opened;  // what goes to the system handler, or null
};

TEST(NavigationGuard, KeepsTheWindowOnTheService) {
  const Case cases[] = {
      {"https://quorila.brisen.com/", Decision::Allow, nullptr},
      {"https://quorila.brisen.com/inbox?x=1#top", Decision::Allow, nullptr},
      {"http://quorila.brisen.com/", Decision::Allow, nullptr},        // plain http: same host
      {"https://quorila.brisen.com:8443/", Decision::Allow, nullptr},  // other port
      {"https://QUORILA.brisen.com./", Decision::Refuse, "https://quorila.brisen.com./"},
      {"https://QUORILA.Brisen.com/a", Decision::Allow, nullptr},  // compared serialised
      {"https://app.quorila.brisen.com/", Decision::Refuse, "https://app.quorila.brisen.com/"},
      {"https://brisen.com/", Decision::Refuse, "https://brisen.com/"},
      {"https://example.org/path?q=1", Decision::Refuse, "https://example.org/path?q=1"},
      {"http://quorila.localhost/", Decision::Allow, nullptr},  // the local origin (http form)
      {"http://other.localhost/", Decision::Refuse, "http://other.localhost/"},
      {"about:blank", Decision::Allow, nullptr},
      {"data:text/html,hi", Decision::Allow, nullptr},
      {"blob:https://quorila.brisen.com/0c1d", Decision::Allow, nullptr},
      {"quorila://localhost/", Decision::Allow, nullptr},
      {"mailto:someone@example.org", Decision::Allow, nullptr},
      {"not a url", Decision::Refuse, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    NavigationGuard guard(url("https://quorila.brisen.com/"), "quorila.localhost",
                          [&](const std::string& u) { opened.push_back(u); });
    EXPECT_EQ(guard({c.target}), c.expected) << c.target;
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{})
        << c.target;
  }
}

TEST(NavigationGuard, LocalHostOnlyCountsWhenGiven) {
  std::vector<std::string> opened;
  NavigationGuard guard(url("https://quorila.brisen.com/"), std::nullopt,
                        [&](const std::string& u) { opened.push_back(u); });
  EXPECT_EQ(guard({"http://localhost:8080/"}), Decision::Refuse);
  EXPECT_EQ(opened, std::vector<std::string>{"http://localhost:8080/"});
}

// Only an http(s) local origin has a host the guards let through: a local
// scheme of its own needs none, and "localhost" on the web is another site.
TEST(NavigationGuard, LocalHostOfEachLocalOrigin) {
  struct Case {
    assets::LocalOrigin local;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {assets::LocalOrigin::windows(false), "quorila.localhost"},
      {assets::LocalOrigin::windows(true), "quorila.localhost"},
      {assets::LocalOrigin::custom_scheme(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(local_http_host(c.local), c.host) << c.local.origin();
}

TEST(NavigationGuard, IpAddressesAndNonDefaultPortsOfTheService) {
  const struct {
    const char* service;
    const char* target;
    Decision expected;
  } cases[] = {
      {"https://127.0.0.1:8443/", "https://127.0.0.1:9999/x", Decision::Allow},
      {"https://127.0.0.1:8443/", "https://127.0.0.2:8443/", Decision::Refuse},
      {"https://[::1]:8443/", "http://[0:0::1]/", Decision::Allow},
      {"https://xn--bcher-kva.example/",
       "https://b\xC3\xBC"
       "cher.example/",
       Decision::Allow},
  };
  for (const auto& c : cases) {
    NavigationGuard guard(url(c.service), std::nullopt, [](const std::string&) {});
    EXPECT_EQ(guard({c.target}), c.expected) << c.service << " " << c.target;
  }
}

TEST(NewWindowGuard, OnlyTheServiceHostOpensAWindow) {
  const Case cases[] = {
      {"https://quorila.brisen.com/share", Decision::Allow, nullptr},
      {"http://quorila.brisen.com:81/", Decision::Allow, nullptr},
      {"https://example.org/", Decision::Refuse, "https://example.org/"},
      {"http://Example.ORG/a b", Decision::Refuse, "http://example.org/a%20b"},
      {"mailto:someone@example.org", Decision::Refuse, "mailto:someone@example.org"},
      {"tel:+4930123456", Decision::Refuse, "tel:+4930123456"},
      // Nothing else reaches the system: not a local file, not another
      // program's protocol handler, not a page of the program's own.
      {"file:///etc/passwd", Decision::Refuse, nullptr},
      {"file:///C:/Windows/System32/calc.exe", Decision::Refuse, nullptr},
      {"search-ms:query=x&crumb=location:\\\\host\\share", Decision::Refuse, nullptr},
      {"ms-msdt:/id PCWDiagnostic", Decision::Refuse, nullptr},
      {"javascript:alert(1)", Decision::Refuse, nullptr},
      {"about:blank", Decision::Refuse, nullptr},
      {"data:text/html,x", Decision::Refuse, nullptr},
      {"http://quorila.localhost/", Decision::Refuse, nullptr},
      {"quorila://localhost/", Decision::Refuse, nullptr},
      {"made-up-scheme://example.org/", Decision::Refuse, nullptr},
      {"not a url", Decision::Refuse, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    NewWindowGuard guard(url("https://quorila.brisen.com/"), "quorila.localhost",
                         [&](const std::string& u) { opened.push_back(u); });
    std::optional<Decision> decided;
    guard({c.target, {}}, std::make_unique<RecordingDeferral>(decided));
    EXPECT_EQ(decided, c.expected) << c.target;
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{})
        << c.target;
  }
}

// Without the user's gesture, a new window for another host is refused and
// nothing reaches the system; on the service's host it opens as before.
TEST(NewWindowGuard, PopUpsTheUserDidNotAskForStayClosed) {
  const Case cases[] = {
      {"https://quorila.brisen.com/widget", Decision::Allow, nullptr},
      {"https://example.org/ad", Decision::Refuse, nullptr},
      {"mailto:someone@example.org", Decision::Refuse, nullptr},
      {"http://quorila.localhost/", Decision::Refuse, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    NewWindowGuard guard(url("https://quorila.brisen.com/"), "quorila.localhost",
                         [&](const std::string& u) { opened.push_back(u); });
    std::optional<Decision> decided;
    shell::NewWindowRequest request{c.target, {}};
    request.user_gesture = false;
    guard(request, std::make_unique<RecordingDeferral>(decided));
    EXPECT_EQ(decided, c.expected) << c.target;
    EXPECT_TRUE(opened.empty()) << c.target;
  }
}

TEST(OpenInSystem, OnlyWebMailAndPhoneAddresses) {
  const struct {
    const char* url;
    const char* opened;
  } cases[] = {
      {"https://example.org/x", "https://example.org/x"},
      {"HTTP://example.org", "http://example.org/"},
      {"mailto:a@example.org?subject=hi", "mailto:a@example.org?subject=hi"},
      {"tel:+1-555-0100", "tel:+1-555-0100"},
      {"sms:+15550100", nullptr},
      {"file:///home/user/report.pdf", nullptr},
      {"ftp://example.org/", nullptr},
      {"vbscript:msgbox", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    const bool handed = open_in_system(c.url, [&](const std::string& u) { opened.push_back(u); });
    EXPECT_EQ(handed, c.opened != nullptr) << c.url;
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{})
        << c.url;
  }
}

TEST(PermissionGuard, OnlyTheServicesPagesMayAsk) {
  const struct {
    const char* top_level;
    bool may_ask;
  } cases[] = {
      {"https://quorila.brisen.com/inbox", true},
      {"https://quorila.brisen.com:443/", true},  // the default port, written out
      {"https://QUORILA.brisen.com/", true},      // hosts compared, as the guards do
      // Only the service's scheme and port: another server on its host
      // would read as the service in the question.
      {"https://quorila.brisen.com:8443/", false},
      {"http://quorila.brisen.com/", false},
      {"http://quorila.brisen.com:443/", false},
      {"wss://quorila.brisen.com/", false},
      {"https://app.quorila.brisen.com/", false},
      {"https://quorila.brisen.com.example.org/", false},
      {"https://example.org/", false},
      {"quorila://localhost/", false},  // the connecting page
      {"http://quorila.localhost/", false},
      {"blob:https://quorila.brisen.com/0c1d", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  const web::Url service = url("https://quorila.brisen.com/");
  for (const auto& c : cases) {
    EXPECT_EQ(may_ask_permissions(c.top_level, service), c.may_ask) << c.top_level;
  }
  // A service on a port of its own: only that port.
  const web::Url on_port = url("https://quorila.brisen.com:8443/");
  EXPECT_TRUE(may_ask_permissions("https://quorila.brisen.com:8443/inbox", on_port));
  EXPECT_FALSE(may_ask_permissions("https://quorila.brisen.com/", on_port));
  EXPECT_FALSE(may_ask_permissions("https://quorila.brisen.com:8444/", on_port));
}

}  // namespace
}  // namespace quorila::main
