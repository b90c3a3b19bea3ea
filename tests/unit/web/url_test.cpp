// Parser behaviour the conformance data does not pin down, or pins down only
// in passing: ill-formed UTF-8, ports and numbers at their limits, relative
// resolution, getters for empty versus absent parts, origins, and inputs
// built to stress the state machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/idna.h"
#include "web/url.h"
#include "wpt_support.h"

namespace quorila::web {
namespace {

using testing::ExactCopy;

struct HrefCase {
  std::string input;
  std::string href;  // "" for an expected failure
};

void expect_hrefs(const std::vector<HrefCase>& cases, const Url* base = nullptr) {
  for (const auto& c : cases) {
    const ExactCopy copy(c.input);
    const auto url = Url::parse(copy.view(), base);
    if (c.href.empty()) {
      EXPECT_FALSE(url.ok()) << "input: " << c.input << " parsed as " << url->href();
    } else if (!url) {
      ADD_FAILURE() << "input: " << c.input << " failed: " << url.error().message;
    } else {
      EXPECT_EQ(url->href(), c.href) << "input: " << c.input;
    }
  }
}

TEST(UrlTest, IllFormedUtf8IsEncodedAsReplacementCharacters) {
  expect_hrefs({
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/?\xC3", "http://h/?%EF%BF%BD"},
      // One replacement per maximal ill-formed subpart.
      {"http://h/#\xE2\x82", "http://h/#%EF%BF%BD"},
      {"http://h/\xE2\x82z", "http://h/%EF%BF%BDz"},
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xF4\x90\x80\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"sc:\x80x", "sc:%EF%BF%BDx"},
      {"sc://\xFF/", "sc://%EF%BF%BD/"},
      {"http://u\xFF@h/", "http://u%EF%BF%BD@h/"},
      // In a domain U+FFFD is disallowed, raw or percent-encoded.
      {"http://\xFF/", ""},
      {"http://%FF/", ""},
      {"http://a%C3/", ""},
      // Repair comes before tabs and newlines are removed: a tab inside a
      // broken sequence never joins its two halves into one character.
      {"a:\xC3\t\xA9", "a:%EF%BF%BD%EF%BF%BD"},
      {"a:\xC3\n\r\xA9", "a:%EF%BF%BD%EF%BF%BD"},
      {"http://\xC3\t\xA9.com/", ""},
      {"http://h/\xE2\x82\t\xAC", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"http://h/\t\xC3\xA9\t", "http://h/%C3%A9"},
  });
}

TEST(UrlTest, NulAndControlBytes) {
  expect_hrefs({
      {std::string("http://h/a\0b", 12), "http://h/a%00b"},
      {std::string("http://h/?\0x", 12), "http://h/?%00x"},
      {std::string("http://a\0b/", 11), ""},
      {std::string("sc://a\0b/", 9), ""},
      {std::string("\0http://h/\0", 11), "http://h/"},
      {"http://h/\x7F", "http://h/%7F"},
  });
}

TEST(UrlTest, Ports) {
  expect_hrefs({
      {"http://h:0/", "http://h:0/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", ""},
      {"http://h:99999999999999999999999/", ""},
      {"http://h:000000000000000000000080/", "http://h/"},
      {"https://h:80/", "https://h:80/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"sc://h:80/", "sc://h:80/"},
      {"http://h:/", "http://h/"},
      {"http://h:8a/", ""},
      {"sc://:80/", ""},
      {"file://h:80/", ""},
  });
}

TEST(UrlTest, NumericHostsAtTheirLimits) {
  expect_hrefs({
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", ""},
      {"http://0xffffffff/", "http://255.255.255.255/"},
      {"http://0x100000000/", ""},
      {"http://037777777777/", "http://255.255.255.255/"},
      {"http://040000000000/", ""},
      {"http://99999999999999999999999999999999/", ""},
      {"http://0x0000000000000000000000000000001/", "http://0.0.0.1/"},
      {"http://1.16777215/", "http://1.255.255.255/"},
      {"http://1.16777216/", ""},
      {"http://1.2.65535/", "http://1.2.255.255/"},
      {"http://1.2.65536/", ""},
      {"http://0x.0X.0/", "http://0.0.0.0/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://1.2.3.4../", "http://1.2.3.4../"},  // ends in "", not a number
      {"http://1..2/", ""},
      {"http://foo.0x/", ""},
      {"http://foo.09/", ""},
      {"http://0x.foo/", "http://0x.foo/"},
      {"http://1.2.3.4.5/", ""},
      {"http://09.2.3.4/", ""},
      // Only special schemes have IPv4 hosts.
      {"sc://0x7f.1/", "sc://0x7f.1/"},
  });
}

// The resolution examples of RFC 3986, section 5.4.
TEST(UrlTest, ResolvesAgainstABase) {
  const auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.ok());
  expect_hrefs(
      {
          {"g:h", "g:h"},
          {"g", "http://a/b/c/g"},
          {"./g", "http://a/b/c/g"},
          {"g/", "http://a/b/c/g/"},
          {"/g", "http://a/g"},
          {"//g", "http://g/"},
          {"?y", "http://a/b/c/d;p?y"},
          {"g?y", "http://a/b/c/g?y"},
          {"#s", "http://a/b/c/d;p?q#s"},
          {"g#s", "http://a/b/c/g#s"},
          {"g?y#s", "http://a/b/c/g?y#s"},
          {";x", "http://a/b/c/;x"},
          {"g;x?y#s", "http://a/b/c/g;x?y#s"},
          {"", "http://a/b/c/d;p?q"},
          {".", "http://a/b/c/"},
          {"./", "http://a/b/c/"},
          {"..", "http://a/b/"},
          {"../", "http://a/b/"},
          {"../g", "http://a/b/g"},
          {"../..", "http://a/"},
          {"../../g", "http://a/g"},
          {"../../../g", "http://a/g"},
          {"../../../../g", "http://a/g"},
          {"/./g", "http://a/g"},
          {"/../g", "http://a/g"},
          {"g.", "http://a/b/c/g."},
          {".g", "http://a/b/c/.g"},
          {"g..", "http://a/b/c/g.."},
          {"..g", "http://a/b/c/..g"},
          {"./../g", "http://a/b/g"},
          {"./g/.", "http://a/b/c/g/"},
          {"g/./h", "http://a/b/c/g/h"},
          {"g/../h", "http://a/b/c/h"},
          {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
          {"g;x=1/../y", "http://a/b/c/y"},
          {"g?y/./x", "http://a/b/c/g?y/./x"},
          {"g#s/../x", "http://a/b/c/g#s/../x"},
          {"%2E%2e/g", "http://a/b/g"},
          {"\\\\g\\h", "http://g/h"},
      },
      &*base);
}

TEST(UrlTest, BaseWithAnOpaquePathOnlyTakesFragments) {
  const auto base = Url::parse("data:text/plain,x?q");
  ASSERT_TRUE(base.ok());
  expect_hrefs({{"#f", "data:text/plain,x?q#f"}, {"other", ""}, {"?q2", ""}, {"", ""}}, &*base);
}

TEST(UrlTest, FileUrlsKeepDriveLetters) {
  const auto base = Url::parse("file:///C:/dir/file");
  ASSERT_TRUE(base.ok());
  expect_hrefs(
      {
          {"../../..", "file:///C:/"},
          {"/x", "file:///C:/x"},
          {"D|/y", "file:///D:/y"},
          {"file:d|", "file:///d:"},
          {"//host/share", "file://host/share"},
          {"//localhost/x", "file:///x"},
          {"?q", "file:///C:/dir/file?q"},
      },
      &*base);
}

TEST(UrlTest, GettersTellEmptyFromAbsent) {
  struct Case {
    std::string input;
    std::string search;
    std::string hash;
    bool has_query;
    bool has_fragment;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"http://h/", "", "", false, false, "http://h/"},
      {"http://h/?", "", "", true, false, "http://h/?"},
      {"http://h/#", "", "", false, true, "http://h/#"},
      {"http://h/?#", "", "", true, true, "http://h/?#"},
      {"http://h/?a#b", "?a", "#b", true, true, "http://h/?a#b"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok()) << c.input;
    EXPECT_EQ(url->search(), c.search) << c.input;
    EXPECT_EQ(url->hash(), c.hash) << c.input;
    EXPECT_EQ(url->query().has_value(), c.has_query) << c.input;
    EXPECT_EQ(url->fragment().has_value(), c.has_fragment) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlTest, PartsOfAFullUrl) {
  const auto url = Url::parse("HTTPS://us%65r:p%40ss@EXAMPLE.org:8443/a/./b/../c?x=1#top");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "example.org:8443");
  EXPECT_EQ(url->hostname(), "example.org");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->search(), "?x=1");
  EXPECT_EQ(url->hash(), "#top");
  EXPECT_EQ(url->origin(), "https://example.org:8443");
  EXPECT_EQ(url->href(), "https://us%65r:p%40ss@example.org:8443/a/c?x=1#top");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
}

TEST(UrlTest, Origins) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://EXAMPLE.org:443/x", "https://example.org"},
      {"http://h:8080/", "http://h:8080"},
      {"ws://h/", "ws://h"},
      {"wss://[::1]:1/", "wss://[::1]:1"},
      {"ftp://h:21/", "ftp://h"},
      {"file:///x", "null"},
      {"data:,x", "null"},
      {"sc://h/", "null"},
      {"javascript:void(0)", "null"},
      {"blob:https://a.b:444/x", "https://a.b:444"},
      {"blob:http://a.b/x", "http://a.b"},
      {"blob:ws://a.b/x", "null"},
      {"blob:blob:https://a.b/", "null"},
      {"blob://a.b/https://c.d/", "null"},
      {"blob:", "null"},
  };
  for (const auto& [input, origin] : cases) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url.ok()) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
}

TEST(UrlTest, StressedInputs) {
  std::string deep = "http://h/";
  for (int i = 0; i < 20000; ++i) deep += "../";
  deep += "x";

  std::string many = "http://h";
  for (int i = 0; i < 20000; ++i) many += "/s";

  std::string long_host = "http://" + std::string(100000, 'a') + "/";
  std::string long_idn = "http://" + std::string(150, 'a') + "\xC3\xA9/";
  std::string brackets = "http://[" + std::string(10000, ':') + "]/";
  std::string ats = "http://" + std::string(5000, '@') + "h/";

  const auto expect = [](const std::string& input, bool ok) {
    const ExactCopy copy(input);
    const auto url = Url::parse(copy.view());
    EXPECT_EQ(url.ok(), ok) << input.substr(0, 40);
    return url;
  };
  EXPECT_EQ(expect(deep, true)->href(), "http://h/x");
  EXPECT_EQ(expect(many, true)->pathname().size(), 40000u);
  EXPECT_EQ(expect(long_host, true)->hostname().size(), 100000u);
  // A label past the DNS limit is fine (the IdnToAscii fallback on Windows
  // enforces the limit, so not there).
  if (std::string_view(detail::uts46_backend()) != "IdnToAscii") {
    EXPECT_TRUE(expect(long_idn, true)->hostname().starts_with("xn--"));
  }
  EXPECT_FALSE(expect(brackets, false).ok());
  std::string escaped_ats;
  for (int i = 0; i < 4999; ++i) escaped_ats += "%40";
  EXPECT_EQ(expect(ats, true)->username(), escaped_ats);
}

// Labels far past the DNS limit: domain-to-ASCII does not verify DNS
// lengths, so any length converts. Expected Punycode comes from an
// independent encoder. Not with the IdnToAscii fallback on Windows, which
// enforces the limits.
TEST(UrlTest, InternationalLabelsOfAnyLength) {
  if (std::string_view(detail::uts46_backend()) == "IdnToAscii") {
    GTEST_SKIP() << "IdnToAscii enforces DNS lengths";
  }
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  std::string u_umlauts;
  for (int i = 0; i < 3000; ++i) u_umlauts += "\xC3\xBC";
  expect_hrefs({
      {"https://" + a(999) + "\xC3\xBC/", "https://xn--" + a(999) + "-ob6h/"},
      {"https://" + a(1000) + "\xC3\xBC/", "https://xn--" + a(1000) + "-8e6h/"},
      {"https://" + a(4000) + "\xC3\xBC.com/", "https://xn--" + a(4000) + "-jj22b.com/"},
      {"https://x." + u_umlauts + "/", "https://x.xn--tda" + a(2999) + "/"},
      // Long labels still go through the checks.
      {"https://" + a(1000) + "\xC3\xBC\xE2\x80\xAE/", ""},
  });
}

// Every byte value at every position of inputs that reach each state: the
// result must either fail or give an href that parses back to itself.
TEST(UrlTest, EveryByteAnywhereRoundTripsOrFails) {
  const Url base = Url::parse("https://example.org/a/b?c#d").value();
  const std::vector<std::string> templates = {
      "http://u:p@h.example:80/p/a/t/h?q#f",
      "sc://u:p@h:1/p?q#f",
      "file:///C:/p?q#f",
      "http://[1::2]/",
      "blob:https://h/x",
      "/../x/./y",
  };
  for (const auto& tmpl : templates) {
    for (std::size_t pos = 0; pos <= tmpl.size(); ++pos) {
      for (int b = 0; b < 256; ++b) {
        std::string input = tmpl;
        input.insert(pos, 1, static_cast<char>(b));
        for (const Url* with : {static_cast<const Url*>(nullptr), &base}) {
          const ExactCopy copy(input);
          const auto url = Url::parse(copy.view(), with);
          if (!url) continue;
          const auto again = Url::parse(url->href());
          ASSERT_TRUE(again.ok()) << input;
          ASSERT_EQ(again->href(), url->href()) << input;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorila::web
