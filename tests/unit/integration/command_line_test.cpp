// Quoting one argument for a Windows command line. Under Wine the same
// quoting is also split again by the system's own CommandLineToArgvW.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/wide.h"
#include "integration/command_line.h"

namespace quorila::integration {
namespace {

struct QuotingCase {
  const char* what;
  std::wstring argument;
  std::wstring quoted;
};

TEST(QuoteWindowsArgument, QuotesOnlyWhatTheSplitterWouldOtherwiseChange) {
  const std::vector<QuotingCase> cases = {
      {"plain word", L"plain", L"plain"},
      {"empty becomes a quoted pair", L"", L"\"\""},
      {"address without blanks", L"https://example.com/a?b=c&d", L"https://example.com/a?b=c&d"},
      {"lone backslashes stay single", L"C:\\dir\\sub\\", L"C:\\dir\\sub\\"},
      {"blank", L"a b", L"\"a b\""},
      {"tab", L"a\tb", L"\"a\tb\""},
      {"line feed", L"a\nb", L"\"a\nb\""},
      {"vertical tab", L"a\vb", L"\"a\vb\""},
      {"carriage return alone needs no quotes", L"a\rb", L"a\rb"},
      {"embedded quotes", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {"only a quote", L"\"", L"\"\\\"\""},
      {"quote without blanks still quotes", L"a\"b", L"\"a\\\"b\""},
      {"backslash before a quote", L"a\\\"b", L"\"a\\\\\\\"b\""},
      {"two backslashes before a quote", L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {"trailing backslash", L"my dir\\", L"\"my dir\\\\\""},
      {"two trailing backslashes", L"my dir\\\\", L"\"my dir\\\\\\\\\""},
      {"inner backslashes stay single", L"\\\\server\\share name\\x",
       L"\"\\\\server\\share name\\x\""},
      {"only blanks", L"  ", L"\"  \""},
      {"would-be second argument", L"a\" \"b", L"\"a\\\" \\\"b\""},
      {"shell metacharacters are ordinary", L"a&b|c^d%e%<f>", L"a&b|c^d%e%<f>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.what;
  }
}

TEST(QuoteWindowsArgument, PassesNonAsciiTextThrough) {
  // UTF-16 code units, surrogate pairs included, are never special.
  const std::wstring word = widen("h\xC3\xA9llo\xF0\x9F\x98\x80");
  EXPECT_EQ(quote_windows_argument(word), word);
  const std::wstring spaced = widen("d\xC3\xA9j\xC3\xA0 vu \"\xE2\x80\x9Cq\xE2\x80\x9D\"");
  EXPECT_EQ(quote_windows_argument(spaced),
            widen("\"d\xC3\xA9j\xC3\xA0 vu \\\"\xE2\x80\x9Cq\xE2\x80\x9D\\\"\""));
}

}  // namespace
}  // namespace quorila::integration
