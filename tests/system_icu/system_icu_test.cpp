// The Windows build's system-ICU path runs here against the Linux ICU
// (linux_icu_backend.cpp); the data-driven IDNA and URL tests of the unit
// suite are compiled into this program too and run through it.
#include <gtest/gtest.h>

#include <string>

#include "web/idna.h"
#include "web/url.h"

namespace quorila::web {
namespace {

// The library loaded and every function was found: the data tests then ran
// through it, never through a fallback.
TEST(SystemIcuTest, FindsEveryFunctionAndOpensBothInstances) {
  EXPECT_STREQ(detail::uts46_backend(), "system ICU");
}

// Each flag and each ignored error bit changes one of these (the ASCII
// shortcut of domain_to_ascii is left out by a non-ASCII letter in each): a
// quick guide when the data tests fail.
TEST(SystemIcuTest, OptionsAndIgnoredErrors) {
  struct Case {
    const char* what;
    std::string domain;
    bool strict;
    bool ok;
  };
  for (const Case& c : {
           Case{"joiner out of context (CheckJoiners)",
                "\xC3\xA4\xE2\x80\x8D"
                "b.com",
                false, false},
           Case{"label starting with a digit in a bidi domain (CheckBidi)", "1\xD7\x90.com", false,
                false},
           Case{"hyphens at the ends", "-\xC3\xA4-.com", false, true},
           Case{"hyphens at the ends, strict", "-\xC3\xA4-.com", true, false},
           Case{"hyphens in the third and fourth places",
                "\xC3\xA4"
                "b--c.com",
                false, true},
           Case{"empty label", "\xC3\xA4..b", false, true},
           Case{"empty label, strict", "\xC3\xA4..b", true, false},
           Case{"label over 63 bytes", std::string("\xC3\xA4") + std::string(70, 'a') + ".com",
                false, true},
           Case{"STD3 rules", "\xC3\xA4_b.com", false, true},
           Case{"STD3 rules, strict", "\xC3\xA4_b.com", true, false},
       }) {
    const auto ascii = domain_to_ascii(c.domain, c.strict);
    EXPECT_EQ(ascii.ok(), c.ok) << c.what << ": " << (ascii ? *ascii : ascii.error().message);
  }
  // Nontransitional: the sharp s stays (and is encoded).
  const auto sharp_s = domain_to_ascii("Fa\xC3\x9F.de");
  ASSERT_TRUE(sharp_s.ok()) << sharp_s.error().message;
  EXPECT_EQ(*sharp_s, "xn--fa-hia.de");
}

}  // namespace
}  // namespace quorila::web
