// domain_to_ascii: its ASCII shortcut against the library, the table updates
// layered over an older library, and the strict options.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "web/idna.h"

namespace quorila::web {
namespace {

// These tests pin down UTS #46 behaviour, which the IdnToAscii fallback on
// Windows (older systems, Wine) does not have.
#define SKIP_WITHOUT_UTS46_LIBRARY()                                                     \
  if (std::string_view(detail::uts46_backend()) == "IdnToAscii") {                       \
    GTEST_SKIP() << "IdnToAscii is not a full UTS #46 implementation (no icu.dll here)"; \
  }

// What domain_to_ascii must give when it runs the library: its result, then
// the URL-level checks.
std::optional<std::string> through_library(const std::string& domain) {
  auto result = detail::uts46_to_ascii(domain, false);
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return *result;
}

bool has_ace_label(const std::string& domain) {
  std::string lower;
  for (char c : domain) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
}

// ASCII domains skip the library; without Punycode labels that must not
// change any result.
TEST(IdnaTest, AsciiShortcutMatchesTheLibrary) {
  SKIP_WITHOUT_UTS46_LIBRARY();
  std::vector<std::string> domains = {
      "example.com", "EXAMPLE.COM", "a..b",  "a.",    ".",    "..",    "-a-.b-",
      "ab--cd",      "a_b",         "a*b",   "a~b",   "a=b",  "a%b",   "a<b",
      "a b",         "a\x01",       "a\x7F", "1.2.3", "0x7f", "a-.-b", std::string(300, 'x'),
      "a!$&'()+,;b", "ZZ.yy.Xx",    "-",     "a@b",   "a[b]", "a\\b",  "a|b",
  };
  std::mt19937 random(20240611);
  const std::string alphabet = "abcXYZ019-._%*!~+=<>@:/?#[]\\^|` \t\x01\x7F";
  for (int i = 0; i < 2000; ++i) {
    std::string domain;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) domain += alphabet[random() % alphabet.size()];
    domains.push_back(domain);
  }
  for (const auto& domain : domains) {
    if (has_ace_label(domain)) continue;
    const auto fast = domain_to_ascii(domain);
    const auto expected = through_library(domain);
    ASSERT_EQ(fast.ok(), expected.has_value()) << "domain: \"" << domain << "\"";
    if (expected) {
      EXPECT_EQ(*fast, *expected) << "domain: \"" << domain << "\"";
    }
  }
}

// Where the system's conversion gives Punycode, each label that is valid
// Punycode comes back in Unicode and every other label stays as it is.
TEST(IdnaTest, PunycodeLabelsBackToUnicode) {
  struct Case {
    std::string_view ascii;
    std::string_view unicode;
  };
  const std::vector<Case> cases = {
      {"xn--mnchen-3ya.de", "m\u00FCnchen.de"},
      {"a.xn--mnchen-3ya.xn--fa-hia", "a.m\u00FCnchen.fa\u00DF"},
      {"example.com", "example.com"},
      // The shortest Punycode label: one digit.
      {"xn--a.b", "\u0080.b"},
      {"", ""},
      {"a..b.", "a..b."},
      // Too short or not Punycode: as they are.
      {"xn--", "xn--"},
      {"xn--.a", "xn--.a"},
      {"xn--mnchen-3ya!.de", "xn--mnchen-3ya!.de"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::punycode_labels_to_unicode(c.ascii), c.unicode) << c.ascii;
  }
}

// Punycode labels in ASCII input are only lower-cased, even where the library
// would reject them.
TEST(IdnaTest, AsciiPunycodeLabelsAreNotValidated) {
  for (const std::string domain : {"xn--a", "XN--A.com", "xn--ab-j1t", "xn--", "xn--ls8h="}) {
    const auto ascii = domain_to_ascii(domain);
    ASSERT_TRUE(ascii.ok()) << domain;
    std::string lower = domain;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(*ascii, lower);
  }
  // With any non-ASCII code point the whole domain is checked.
  SKIP_WITHOUT_UTS46_LIBRARY();
  EXPECT_FALSE(domain_to_ascii("xn--a.\xC3\x9F").ok());
}

struct IdnaCase {
  const char* what;
  std::string input;
  std::string expected;  // "" for failure
};

void expect_ascii(const std::vector<IdnaCase>& cases, bool be_strict) {
  for (const auto& c : cases) {
    const auto ascii = domain_to_ascii(c.input, be_strict);
    if (c.expected.empty()) {
      EXPECT_FALSE(ascii.ok()) << c.what << " gave " << *ascii;
    } else if (!ascii) {
      ADD_FAILURE() << c.what << " failed: " << ascii.error().message;
    } else {
      EXPECT_EQ(*ascii, c.expected) << c.what;
    }
  }
}

// The updates over an older library: mappings, ignored and newly valid code
// points, stand-ins that keep the bidi and joiner checks, Punycode labels.
// Expected Punycode here comes from an independent encoder, not this one.
TEST(IdnaTest, NewerUnicodeTablesApply) {
  SKIP_WITHOUT_UTS46_LIBRARY();
  expect_ascii(
      {
          {"capital sharp s", "\xE1\xBA\x9E.de", "xn--zca.de"},
          {"Georgian capital", "\xE1\x82\xA0", "xn--rkj"},
          {"palochka", "\xD3\x80", "xn--s5a"},
          {"Hangul filler dropped",
           "a\xE3\x85\xA4"
           "b\xC3\xA9",
           "xn--ab-cja"},
          {"Mongolian vowel separator dropped",
           "a\xE1\xA0\x8E"
           "b",
           "ab"},
          {"only ignored code points", "\xE1\x85\x9F", ""},
          {"extension J ideograph", "\xF0\xB2\x8E\xB0", "xn--031o"},
          {"extension J next to the stand-in ideograph",
           "\xF0\xB2\x8E\xB0\xF0\xB1\x8D\x8A"
           "a",
           "xn--a-v324a28z"},
          {"extension I and last of extension J in one label", "\xF0\xAE\xAF\xB0x\xF0\xB3\x91\xB9",
           "xn--x-7n62ax54j"},
          {"unassigned after extension J", "\xF0\xB3\x91\xBA", ""},
          {"unassigned at the end of the block", "\xF0\xB3\x91\xBF", ""},
          {"Punycode label that decodes to the stand-in ideograph", "xn--2o8n.\xF0\xAE\xAF\xB0",
           "xn--2o8n.xn--8g0n"},
          {"the stand-in ideograph itself next to a newer one", "\xF0\xB1\x8D\x8A.\xF0\xAE\xAF\xB0",
           "xn--2o8n.xn--8g0n"},
          {"extension J in two labels", "\xF0\xB2\x8E\xB0.b\xF0\xAE\xAF\xB0",
           "xn--031o.xn--b-8n62a"},
          {"Kirat Rai letter (Unicode 16)", "\xF0\x96\xB5\x83", "xn--8h0f"},
          {"Kirat Rai vowel signs compose", "\xF0\x96\xB5\x83\xF0\x96\xB5\xA7\xF0\x96\xB5\xA7",
           "xn--8h0fmc"},
          {"Cyrillic capital tje, mapped", "\xE1\xB2\x89", "xn--d4f"},
          {"Mongolian todo soft hyphen, now valid", "\xE1\xA0\x86", "xn--c6e"},
          {"invisible separator, now ignored",
           "a\xE2\x81\xA3"
           "b\xC3\xA9",
           "xn--ab-cja"},
          {"Garay letter, right to left", "\xF0\x90\xB5\x8A", "xn--9f0d"},
          {"Garay letter after a left-to-right one", "a\xF0\x90\xB5\x8A", ""},
          {"non-joiner between dual-joining Arabic letters",
           "\xF0\x90\xBB\x83\xE2\x80\x8C\xF0\x90\xBB\x83", "xn--0ug8315gba"},
          {"non-joiner between non-joining letters", "\xF0\x90\xB5\x8A\xE2\x80\x8C\xF0\x90\xB5\x8A",
           ""},
          {"Punycode label with a newer code point", "xn--8h0f.\xC3\xBC", "xn--8h0f.xn--tda"},
          {"Punycode label with a newer code point, second", "\xC3\xBC.xn--8h0f",
           "xn--tda.xn--8h0f"},
          {"Punycode label with a newer code point after an ASCII label", "a.xn--8h0f.\xC3\xBC",
           "a.xn--8h0f.xn--tda"},
          {"Punycode label with a newer code point, XN--", "XN--8H0F.\xC3\xBC", "xn--8h0f.xn--tda"},
          {"Punycode label with a newer code point, xN--", "xN--8h0f.\xC3\xBC", "xn--8h0f.xn--tda"},
          {"Punycode label with a newer code point, Xn--", "Xn--8h0f.\xC3\xBC", "xn--8h0f.xn--tda"},
          {"Punycode label with a code point newly mapped", "xn--c4f.\xC3\xBC", ""},
          {"Punycode label that decodes to a stand-in", "xn--z31o.\xF0\xAE\xAF\xB0",
           "xn--z31o.xn--8g0n"},
          {"a stand-in itself next to a newer ideograph", "\xF0\xB2\x8E\xAF\xF0\xAE\xAF\xB0",
           "xn--8g0nq92f"},
          {"ill-formed UTF-8", "a\xFF\xC3\xA9", ""},
          {"ill-formed UTF-8 next to a newer mapping", "\xE1\xBA\x9E\xF8", ""},
          {"bidi controls stay disallowed",
           "a\xE2\x80\xAE"
           "b",
           ""},
      },
      false);
}

// In a domain that is not all ASCII, Punycode labels are checked: they must
// decode, to a label that processing leaves unchanged.
TEST(IdnaTest, PunycodeLabelsInNonAsciiDomains) {
  SKIP_WITHOUT_UTS46_LIBRARY();
  expect_ascii(
      {
          {"valid", "xn--tda.\xC3\xA9", "xn--tda.xn--9ca"},
          {"upper case", "XN--TDA.\xC3\xA9", "xn--tda.xn--9ca"},
          {"many labels", "xn--tda.xn--tda.xn--tda.xn--tda.\xC3\xA9",
           "xn--tda.xn--tda.xn--tda.xn--tda.xn--9ca"},
          {"mapped code point (capital U umlaut)", "xn--wca.\xC3\xA9", ""},
          {"not normalised (e, combining acute)", "xn--e-xbb.\xC3\xA9", ""},
          {"ideographic full stop inside", "xn--ab-r13a.\xC3\xA9", ""},
          {"decodes to ASCII only", "xn--ab-.\xC3\xA9", ""},
          {"joiner without a virama", "xn--ab-m1t.\xC3\xA9", ""},
          {"not Punycode", "xn--a.\xC3\xA9", ""},
      },
      false);
}

TEST(IdnaTest, StrictOptions) {
  SKIP_WITHOUT_UTS46_LIBRARY();
  // Three labels of 63, one of `last`, then "é" (".xn--9ca" in ASCII).
  const auto four_labels = [](std::size_t last, bool ascii = false) {
    const std::string label(63, 'a');
    return label + "." + label + "." + label + "." + std::string(last, 'b') +
           (ascii ? ".xn--9ca" : ".\xC3\xA9");
  };
  expect_ascii(
      {
          {"STD3 rules", "a_b.\xC3\xA9", ""},
          {"leading hyphen", "-a.\xC3\xA9", ""},
          {"hyphens 3 and 4", "ab--c.\xC3\xA9", ""},
          {"label too long", std::string(64, 'a') + ".\xC3\xA9", ""},
          {"label of 63", std::string(63, 'a') + ".\xC3\xA9", std::string(63, 'a') + ".xn--9ca"},
          // 3 × 63 + 53 + 4 dots + "xn--9ca": 253 in all, then 254
          {"253 in all", four_labels(53), four_labels(53, true)},
          {"253 in all and the root's dot", four_labels(53) + ".", four_labels(53, true) + "."},
          {"254 in all", four_labels(54), ""},
          {"empty label", "a..\xC3\xA9", ""},
          {"valid", "Example.\xC3\xA9", "example.xn--9ca"},
      },
      true);
  expect_ascii(
      {
          {"lenient STD3", "a_b.\xC3\xA9", "a_b.xn--9ca"},
          {"lenient hyphens", "-a.\xC3\xA9", "-a.xn--9ca"},
          {"lenient length", std::string(64, 'a') + ".\xC3\xA9", std::string(64, 'a') + ".xn--9ca"},
          {"lenient empty label", "a..\xC3\xA9", "a..xn--9ca"},
      },
      false);
}

}  // namespace
}  // namespace quorila::web
