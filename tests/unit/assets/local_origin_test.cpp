/*
 * Checks the text forms of a local page origin: scheme, host, the origin without a trailing slash
 * and the root with one, for both http variants and for the own scheme. A second test checks that
 * the choice made for the platform being built equals one of those same values.
 */
#include "assets/local_origin.h"

#include <gtest/gtest.h>

#include <string>

namespace quorila::assets {
namespace {

TEST(LocalOrigin, Forms) {
  struct Case {
    const char* what;
    LocalOrigin origin;
    std::string scheme, host, origin_text, root;
  };
  const Case cases[] = {
      {"windows, http", LocalOrigin::windows(false), "http", "quorila.localhost",
       "http://quorila.localhost", "http://quorila.localhost/"},
      {"windows, https", LocalOrigin::windows(true), "https", "quorila.localhost",
       "https://quorila.localhost", "https://quorila.localhost/"},
      {"own scheme", LocalOrigin::custom_scheme(), "quorila", "localhost", "quorila://localhost",
       "quorila://localhost/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.origin.scheme(), c.scheme);
    EXPECT_EQ(c.origin.host(), c.host);
    EXPECT_EQ(c.origin.origin(), c.origin_text);
    EXPECT_EQ(c.origin.root(), c.root);
  }
}

TEST(LocalOrigin, ThisPlatform) {
  for (bool https : {false, true}) {
#ifdef _WIN32
    EXPECT_EQ(LocalOrigin::for_this_platform(https), LocalOrigin::windows(https));
#else
    // The https flag must make no difference here: both passes expect the same value.
    EXPECT_EQ(LocalOrigin::for_this_platform(https), LocalOrigin::custom_scheme());
#endif
  }
}

}  // namespace
}  // namespace quorila::assets
