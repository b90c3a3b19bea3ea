#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/local_origin.h"
#include "integration/bridge_extension.h"

namespace quorila::integration {
namespace {

// Where the engine serves the program's schemes as hosts of the local
// origin's web scheme, the endpoint is a host of that scheme; elsewhere it is
// a scheme of its own.
TEST(BridgeExtension, EndpointOriginFollowsTheLocalOrigin) {
  struct Case {
    assets::LocalOrigin local;
    std::string endpoint;
  };
  const std::vector<Case> cases = {
      {assets::LocalOrigin::windows(false), "http://ipc.localhost"},
      {assets::LocalOrigin::windows(true), "https://ipc.localhost"},
      {assets::LocalOrigin::custom_scheme(), "ipc://localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local.origin());
    EXPECT_EQ(BridgeExtension::endpoint_origin_for(c.local), c.endpoint);
  }
}

}  // namespace
}  // namespace quorila::integration
