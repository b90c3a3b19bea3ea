#include <gtest/gtest.h>

#include "config/semver.h"

namespace quorila::config {
namespace {

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0+001.sha-5114f85", {1, 0, 0, "", "001.sha-5114f85"}},
      {"1.0.0-rc-1+build.7", {1, 0, 0, "rc-1", "build.7"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
      {"0.0.18446744073709551615", {0, 0, 18446744073709551615ull, "", ""}},
      {"1844674407370955161.0.0", {1844674407370955161ull, 0, 0, "", ""}},
      {"9.0.0", {9, 0, 0, "", ""}},
      // numeric pre-release identifiers: 0 alone, or without a leading zero
      {"1.0.0-0", {1, 0, 0, "0", ""}},
      {"1.0.0-9.10", {1, 0, 0, "9.10", ""}},
      {"1.0.0-alpha.0", {1, 0, 0, "alpha.0", ""}},
      // identifiers with a letter or hyphen are not numeric: leading zeros may stay
      {"1.0.0-0a", {1, 0, 0, "0a", ""}},
      {"1.0.0-0a1", {1, 0, 0, "0a1", ""}},
      {"1.0.0-00-", {1, 0, 0, "00-", ""}},
      {"1.0.0-0z.0Z", {1, 0, 0, "0z.0Z", ""}},
      // the first and last character of each range (their neighbours are refused below)
      {"1.0.0-A.Z.a.z.0.9.-+A.Z.a.z.0.9.-", {1, 0, 0, "A.Z.a.z.0.9.-", "A.Z.a.z.0.9.-"}},
      // build identifiers may be numeric with leading zeros
      {"1.0.0+00", {1, 0, 0, "", "00"}},
      {"1.0.0-a+0.00", {1, 0, 0, "a", "0.00"}},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
}

TEST(SemVer, RejectsInvalidVersions) {
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "v1.2.3",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3-a_b",
                           " 1.2.3",
                           "1.2.-3",
                           "18446744073709551616.0.0",
                           "1.2.3+a+b",
                           "1.2.3-00",
                           "1.2.3-alpha.01",
                           "1.2.3-0.09",
                           "0.0.18446744073709551616",
                           "18446744073709551620.0.0",
                           "1.2.3-a.",
                           "1.2.3+a.",
                           "1.2.3-.a",
                           "1.2.3-a/b",
                           "1.2.3-a@",
                           "1.2.3-a`",
                           "1.2.3-a{",
                           "1.2.3-a[",
                           "1.2.3-a:"}) {
    auto v = parse_semver(text);
    EXPECT_FALSE(v) << text;
    if (!v) {
      EXPECT_NE(v.error().message.find("invalid version"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorila::config
