/*
 * Checks the script that gives pages outside the service's origin the program's name and the
 * service's address. One test covers how a name is quoted as a script string, the others the
 * finished script and the origin in its condition. The comparisons are on exact text, so a changed
 * blank or quote mark fails too.
 */
#include <gtest/gtest.h>

#include "main/page_info_script.h"

namespace quorila::main {
namespace {

TEST(QuoteScriptString, EscapesWhatCouldEndOrHideInTheString) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "Quorila", R"("Quorila")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", std::string("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
      {"other controls and DEL", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"C1 control", "\xC2\x85", R"("\u{85}")"},
      {"space kept, other separators escaped",
       "a b\xC2\xA0"
       "c\xE2\x80\xA8\xE2\x80\xA9",
       R"("a b\u{a0}c\u{2028}\u{2029}")"},
      {"format characters", "\xC2\xAD\xE2\x80\x8D\xEF\xBB\xBF", R"("\u{ad}\u{200d}\u{feff}")"},
      {"combining marks", "e\xCC\x81\xE0\xA4\x82", R"("e\u{301}\u{902}")"},
      {"half-width sound marks are not escaped", "\xEF\xBE\x9E\xEF\xBE\x9F",
       "\"\xEF\xBE\x9E\xEF\xBE\x9F\""},
      {"apostrophe and non-ASCII letters", "l'\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
       "\"l'\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\""},
      {"private use and unassigned", "\xEE\x80\x80\xCD\xB8\xF4\x8F\xBF\xBF",
       R"("\u{e000}\u{378}\u{10ffff}")"},
      {"emoji kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"invalid UTF-8 reads as U+FFFD", "a\xFF", "\"a\xEF\xBF\xBD\""},
      {"markup is only text", "<b>&amp;</b>", R"("<b>&amp;</b>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_script_string(c.input), c.expected) << c.name;
}

TEST(PageInfoScript, IsTheSevenPiecesInOrder) {
  auto service = web::Url::parse("https://quorila.brisen.com/");
  ASSERT_TRUE(service);
  // The origin has no slash at the end, just as location.origin has none. With one, the two would
  // differ even on the service's own pages and the object would be set there as well.
  EXPECT_EQ(page_info_script(*service, "Quorila"),
            "if (location.origin !== 'https://quorila.brisen.com') window.__APP__ = { name: "
            "\"Quorila\", url: 'https://quorila.brisen.com/' };");
}

TEST(PageInfoScript, OriginCarriesOnlyANonDefaultPort) {
  struct Case {
    const char* service;
    const char* origin;
  };
  // Browsers leave the default port out of location.origin, so 443 has to vanish here while 8443
  // stays.
  const Case cases[] = {
      {"https://example.com:8443/", "https://example.com:8443"},
      {"https://example.com:443/", "https://example.com"},
      {"https://127.0.0.1:9/", "https://127.0.0.1:9"},
      {"https://[::1]:4430/", "https://[::1]:4430"},
      {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    auto service = web::Url::parse(c.service);
    ASSERT_TRUE(service) << c.service;
    const std::string script = page_info_script(*service, "Q");
    EXPECT_EQ(script, std::string("if (location.origin !== '") + c.origin +
                          "') window.__APP__ = { name: \"Q\", url: '" + service->href() + "' };")
        << c.service;
  }
}

}  // namespace
}  // namespace quorila::main
