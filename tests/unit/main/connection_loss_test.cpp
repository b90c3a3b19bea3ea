// The main window when the service is lost in a session, or when reaching it
// led to another site: the rules alone, then the real start-up hook on the
// fake window system.
#include "main/connection_loss.h"

#include <gtest/gtest.h>

#include "../shell/fake_platform.h"
#include "main/startup.h"
#include "main/startup_hook.h"

namespace quorila::main {
namespace {

TEST(ConnectionLoss, OnlyTheServicesOwnHostCountsAsTheServiceLost) {
  const auto service = *web::Url::parse("https://service.example/");
  struct Case {
    const char* url;
    bool lost;
  };
  for (const auto& c : std::vector<Case>{
           {"https://service.example/", true},
           {"https://service.example/inbox?x=1#y", true},
           {"http://service.example:8443/", true},
           {"https://SERVICE.example/", true},
           {"https://app.service.example/", false},
           {"https://elsewhere.example/", false},
           {"quorila://localhost/", false},
           {"about:blank", false},
           {"not a url", false},
       }) {
    EXPECT_EQ(service_lost(c.url, service), c.lost) << c.url;
  }
}

TEST(ConnectionLoss, TheConnectingPageIsTheLocalOriginsPages) {
  struct Case {
    const char* committed;
    const char* page;
    bool connecting;
  };
  for (const auto& c : std::vector<Case>{
           {"quorila://localhost/", "quorila://localhost/", true},
           {"quorila://localhost/#halted", "quorila://localhost/", true},
           {"http://quorila.localhost/", "http://quorila.localhost/", true},
           {"https://service.example/", "quorila://localhost/", false},
           {"https://service.example/", "http://quorila.localhost/", false},
           {"http://localhost/", "quorila://localhost/", false},
           {"", "quorila://localhost/", false},
       }) {
    EXPECT_EQ(left_while_connecting(c.committed, c.page), c.connecting) << c.committed;
  }
}

class MainWindowSession : public ::testing::Test {
 protected:
  void run(std::function<void(shell::testing::FakePlatform::FakeWebView&)> events) {
    auto builder = assemble();
    builder.set_startup_hook([&](shell::App& a) -> Result<void> {
      if (auto made = startup_hook(a); !made) return made;
      events(*platform.records.at(0).webview);
      platform.close_window_later(0);  // after what the events posted
      return {};
    });
    auto context = make_default_context();
    ASSERT_TRUE(context);
    ASSERT_TRUE(std::move(builder).run_on(platform, std::move(context).value()));
  }

  shell::testing::FakePlatform platform;
  const std::string page = assets::LocalOrigin::for_this_platform(false).root();
  const std::string service = std::string(config::service_url_text());
};

TEST_F(MainWindowSession, ANetworkFailureOnTheServiceBringsBackTheConnectingPage) {
  std::vector<bool> taken;
  run([&](auto& view) {
    view.url = service + "inbox";
    taken.push_back(view.options.on_network_failure(service + "inbox"));
    taken.push_back(view.options.on_network_failure("https://elsewhere.example/"));
  });
  EXPECT_EQ(taken, (std::vector<bool>{true, false}));
  EXPECT_EQ(platform.records[0].webview->url, page);
}

TEST_F(MainWindowSession, LeavingForAnotherSiteWhileConnectingWaitsForTheUser) {
  std::vector<shell::Decision> decisions;
  run([&](auto& view) {
    // Connecting: the service's address led elsewhere.
    decisions.push_back(view.options.on_navigation({"https://elsewhere.example/", page}));
  });
  EXPECT_EQ(decisions, std::vector<shell::Decision>{shell::Decision::Refuse});
  EXPECT_EQ(platform.records[0].webview->url, page + "#halted");
}

TEST_F(MainWindowSession, LeavingForAnotherSiteFromTheServiceKeepsThePage) {
  run([&](auto& view) {
    view.url = service;
    (void)view.options.on_navigation({"https://elsewhere.example/", service});
    // Allowed navigations while connecting change nothing either.
    (void)view.options.on_navigation({service, page});
  });
  EXPECT_EQ(platform.records[0].webview->url, service);
}

}  // namespace
}  // namespace quorila::main
