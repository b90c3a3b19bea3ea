#include "shell/environment/spelling_languages.h"

#include <gtest/gtest.h>

namespace quorila::shell {
namespace {

using Names = std::vector<std::string>;

TEST(SpellingLanguages, FromTheLocaleNamesAsTheSystemListsThem) {
  struct Case {
    Names locale;
    Names expected;
  };
  const Case cases[] = {
      // LANG=en_US.UTF-8
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US"}},
      // LANGUAGE=de_AT:fr with LANG=de_AT.UTF-8: two languages, a bare one
      // only where it has no regional form before it
      {{"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "fr", "C"}, {"de_AT", "fr"}},
      // a modifier and a character set go; the same tag counts once
      {{"ca_ES.UTF-8@valencia", "ca_ES@valencia", "ca_ES", "ca", "C"}, {"ca_ES"}},
      {{"sr_RS@latin", "sr@latin", "sr_RS", "sr"}, {"sr_RS"}},
      // no locale at all: no spelling
      {{"C"}, {}},
      {{"POSIX", "C.UTF-8"}, {}},
      {{}, {}},
      // a language listed before its regional form keeps both
      {{"pt", "pt_BR"}, {"pt", "pt_BR"}},
      // names that are no dictionary tag at all are left out
      {{"", ".UTF-8", "@euro", "../../etc/passwd", "en US", "_US", "nl-BE"}, {"nl_BE"}},
      // letters and digits up to the ends of their ranges, and the characters
      // just outside them
      {{"aA_Zz", "z09"}, {"aA_Zz", "z09"}},
      {{"x`", "x{", "x[", "x/", "x:", "A\x7f"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spelling_languages(c.locale), c.expected) << ::testing::PrintToString(c.locale);
  }
}

}  // namespace
}  // namespace quorila::shell
