// Unicode's UTS #46 conformance file (tests/data/wpt-url/IdnaTestV2-17.0.txt)
// as the URL Standard applies it: each line's source through ToASCII with
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and
// CheckJoiners on, nontransitional; the errors of the options that are off
// do not count. On top, the URL-level checks: an empty result and forbidden
// domain code points fail. Every source is checked through domain_to_ascii
// and as the host of an https URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "web/idna.h"
#include "web/url.h"
#include "wpt_support.h"

namespace quorila::web {
namespace {

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the file's "\uXXXX" and "\x{X...}" escapes; '""' is the empty
// string. Surrogates (the file's ill-formed strings) become U+FFFD, as they
// do when a script hands such a string to the URL API.
std::string unescape(const std::string& field) {
  if (field == "\"\"") return {};
  std::string out;
  for (std::size_t i = 0; i < field.size();) {
    char32_t value = 0;
    std::size_t end = i;
    if (field.compare(i, 2, "\\u") == 0 && i + 6 <= field.size()) {
      end = i + 6;
      for (std::size_t k = i + 2; k < end; ++k)
        value = value * 16 + static_cast<char32_t>(hex_value(field[k]));
    } else if (field.compare(i, 3, "\\x{") == 0) {
      end = field.find('}', i) + 1;
      for (std::size_t k = i + 3; k + 1 < end; ++k)
        value = value * 16 + static_cast<char32_t>(hex_value(field[k]));
    } else {
      out += field[i++];
      continue;
    }
    append_utf8(out, value >= 0xD800 && value <= 0xDFFF ? U'\uFFFD' : value);
    i = end;
  }
  return out;
}

// True when a status such as "[B1, V3]" holds an error that counts here.
bool has_counted_error(const std::string& status) {
  std::string code;
  for (char c : status) {
    if (c == '[' || c == ' ') continue;
    if (c == ',' || c == ']') {
      // Hyphen placement (V2, V3), DNS lengths (A4_1, A4_2, and X4_2, the
      // empty-label length error as ToUnicode reports it) and STD3 rules (U1)
      // belong to options that are off.
      if (!code.empty() && code != "V2" && code != "V3" && code != "A4_1" && code != "A4_2" &&
          code != "X4_2" && code != "U1") {
        return true;
      }
      code.clear();
      continue;
    }
    code += c;
  }
  return false;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

bool has_punycode_label(std::string_view domain) {
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, 4);
    if (label.size() == 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-' && dot - start >= 4) {
      return true;
    }
    start = dot + 1;
  }
  return false;
}

bool ends_in_digits(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  return !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
}

struct Case {
  int line;
  std::string source;
  std::optional<std::string> ascii;  // nullopt: must fail
};

std::vector<Case> load_cases(std::string& error) {
  const std::string path = std::string(QUORILA_TEST_DATA_DIR) + "/wpt-url/IdnaTestV2-17.0.txt";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return {};
  }
  std::vector<Case> cases;
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (trim(line).empty()) continue;
    std::vector<std::string> columns;
    std::stringstream stream(line);
    for (std::string column; std::getline(stream, column, ';');) columns.push_back(trim(column));
    columns.resize(7);
    // Blank columns default to earlier ones.
    const std::string& source = columns[0];
    const std::string& to_unicode = columns[1].empty() ? source : columns[1];
    const std::string& to_ascii = columns[3].empty() ? to_unicode : columns[3];
    const std::string& status = columns[4].empty() ? columns[2] : columns[4];

    Case c{number, unescape(source), std::nullopt};
    if (!has_counted_error(status)) {
      std::string ascii = unescape(to_ascii);
      const bool forbidden = std::any_of(ascii.begin(), ascii.end(), [](char ch) {
        return is_forbidden_domain_code_point(static_cast<unsigned char>(ch));
      });
      if (!ascii.empty() && !forbidden) c.ascii = std::move(ascii);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(IdnaConformanceTest, Unicode17) {
  if (std::string_view(detail::uts46_backend()) == "IdnToAscii") {
    GTEST_SKIP() << "IdnToAscii is not a full UTS #46 implementation (no icu.dll here)";
  }
  std::string error;
  const std::vector<Case> cases = load_cases(error);
  ASSERT_FALSE(cases.empty()) << error;
  int failures = 0;
  int ascii_punycode = 0;
  for (const Case& c : cases) {
    // An ASCII domain is only lower-cased, Punycode labels included: the
    // rule of the URL Standard that the WPT data in tests/data follows
    // ("xn--a" stays as it is; idna_test.cpp). This file expects such
    // labels to be checked, so those lines are left out.
    if (is_ascii(c.source) && has_punycode_label(c.source)) {
      ++ascii_punycode;
      continue;
    }
    const testing::ExactCopy copy(c.source);
    const auto ascii = domain_to_ascii(copy.view());
    const std::string name = "line " + std::to_string(c.line) + " \"" + c.source + "\"";
    if (!c.ascii) {
      if (ascii.ok()) ++failures;
      EXPECT_FALSE(ascii.ok()) << name << " gave " << *ascii;
    } else if (!ascii) {
      ++failures;
      ADD_FAILURE() << name << " failed: " << ascii.error().message;
    } else {
      if (*ascii != *c.ascii) ++failures;
      EXPECT_EQ(*ascii, *c.ascii) << name;
    }
    // The same through the whole parser, as the host of an https URL, where
    // the source has nothing the parser reads before host parsing and the
    // result does not end in a number (an IPv4 address).
    if (c.source.empty() || (c.ascii && ends_in_digits(*c.ascii)) ||
        std::any_of(c.source.begin(), c.source.end(), [](char ch) {
          return static_cast<unsigned char>(ch) <= 0x20 ||
                 std::string_view("/?#\\:@%[]").find(ch) != std::string_view::npos;
        })) {
      continue;
    }
    const auto url = Url::parse("https://" + c.source + "/x");
    EXPECT_EQ(url.ok(), c.ascii.has_value()) << name << " as a URL host";
    if (url && c.ascii) {
      EXPECT_EQ(url->hostname(), *c.ascii) << name << " as a URL host";
    }
  }
  std::printf(
      "[ idna     ] IdnaTestV2-17.0.txt: %zu cases, %d failed, %d ASCII with Punycode left out\n",
      cases.size(), failures, ascii_punycode);
}

}  // namespace
}  // namespace quorila::web
