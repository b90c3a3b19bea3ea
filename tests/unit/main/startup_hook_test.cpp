#include "main/startup_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorila::main {
namespace {

// The link-click script diverts links when either of the window's pages may
// use the opener: its local page or the service's.
TEST(StartupHook, OpenerGrantedToEitherOfTheWindowsPages) {
  const std::string service = "https://service.example/";
  const config::Grant local{{"main"}, {}, true, {}, {}, {}};
  const config::Grant remote{{"main"}, {}, false, {"https://service.example/*"}, {}, {}};
  const config::Grant other_window{{"other"}, {}, true, {"*"}, {}, {}};
  const config::Grant other_site{{"main"}, {}, false, {"https://other.example/*"}, {}, {}};
  struct Case {
    const char* what;
    std::vector<config::Grant> grants;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"none", {}, false},
      {"local page", {local}, true},
      {"service", {remote}, true},
      {"both", {local, remote}, true},
      {"another window", {other_window}, false},
      {"another site", {other_site}, false},
  };
  for (const Case& c : cases) {
    config::GrantTables tables;
    if (!c.grants.empty()) tables.allowed["opener"]["open_url"] = c.grants;
    const config::CapabilitySet capabilities(std::move(tables));
    EXPECT_EQ(opener_granted(capabilities, "main", service), c.granted) << c.what;
  }
}

}  // namespace
}  // namespace quorila::main
