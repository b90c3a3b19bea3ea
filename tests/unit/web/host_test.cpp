// parse_host on its own: IPv6 parsing and serialisation, IPv4 forms, opaque
// hosts and domains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/url.h"
#include "wpt_support.h"

namespace quorila::web {
namespace {

struct HostCase {
  std::string input;
  std::string expected;  // "" for failure
};

void expect_hosts(const std::vector<HostCase>& cases, bool is_opaque) {
  for (const auto& c : cases) {
    const testing::ExactCopy copy(c.input);
    const auto host = parse_host(copy.view(), is_opaque);
    if (c.expected.empty()) {
      EXPECT_FALSE(host.ok()) << "input: " << c.input << " gave " << *host;
    } else if (!host) {
      ADD_FAILURE() << "input: " << c.input << " failed: " << host.error().message;
    } else {
      EXPECT_EQ(*host, c.expected) << "input: " << c.input;
    }
  }
}

TEST(HostTest, Ipv6SerialisationCompressesTheFirstLongestZeroRun) {
  expect_hosts(
      {
          {"[0:0:1:0:0:0:1:1]", "[0:0:1::1:1]"},
          {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},
          {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},
          {"[0:0:0:0:0:0:0:0]", "[::]"},
          {"[1:0:0:0:0:0:0:0]", "[1::]"},
          {"[0:0:0:0:0:0:0:1]", "[::1]"},
          {"[ABCD:EF01:0023:0004::]", "[abcd:ef01:23:4::]"},
          {"[::ffff:1.2.3.4]", "[::ffff:102:304]"},
          {"[1:2:3:4:5:6:255.255.255.255]", "[1:2:3:4:5:6:ffff:ffff]"},
      },
      false);
}

TEST(HostTest, MalformedIpv6) {
  expect_hosts(
      {
          {"[", ""},
          {"[]", ""},
          {"[::1", ""},
          {"[:1]", ""},
          {"[1:]", ""},
          {"[::1::]", ""},
          {"[1:2:3:4:5:6:7]", ""},
          {"[1:2:3:4:5:6:7:8:9]", ""},
          {"[1:2:3:4:5:6:7::8]", ""},
          {"[12345::]", ""},
          {"[::1.2.3]", ""},
          {"[::1.2.3.4.5]", ""},
          {"[::01.2.3.4]", ""},
          {"[::256.0.0.1]", ""},
          {"[::1.2..3]", ""},
          {"[::.1.2.3]", ""},
          {"[1:2:3:4:5:6:7:1.2.3.4]", ""},
          {"[::1.2.3.4:5]", ""},
          {"[::g]", ""},
          {"[::1]x", ""},
      },
      false);
}

TEST(HostTest, DomainsAndIpv4) {
  expect_hosts(
      {
          {"EXAMPLE.com", "example.com"},
          {"ex%41mple", "example"},
          {"%E2%80%8Bh", "h"},  // zero-width space, ignored
          {"xn--a", "xn--a"},
          {"0x7f.1", "127.0.0.1"},
          {"0177.0.0.1", "127.0.0.1"},
          {"%30x7f.1", "127.0.0.1"},
          {"\xEF\xBC\x90x7f.1", "127.0.0.1"},  // fullwidth digit zero
          {"", ""},
          {"a%2Fb", ""},
          {"a%00", ""},
          {"a%", ""},
          {"a b", ""},
          {"a\xEF\xBC\x9C", ""},  // fullwidth '<' maps to a forbidden '<'
          {"1.2.3.256", ""},
      },
      false);
}

TEST(HostTest, OpaqueHostsAreOnlyEncoded) {
  expect_hosts(
      {
          {"EXAMPLE.com", "EXAMPLE.com"},
          {"%zz", "%zz"},
          {"\xC3\xBC", "%C3%BC"},
          {"0x7f.1", "0x7f.1"},
          {"a\x7F", "a%7F"},
          {"[::1]", "[::1]"},
          {"a b", ""},
          {"a<b", ""},
          {"a^b", ""},
          {"a|b", ""},
      },
      true);
  const auto empty = parse_host("", true);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

}  // namespace
}  // namespace quorila::web
