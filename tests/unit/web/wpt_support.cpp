#include "wpt_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorila::web::testing {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a "\uXXXX" escape at text[i], or -1.
long unicode_escape_at(const std::string& text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const long unit = unicode_escape_at(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long next = unicode_escape_at(text, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(text, i, 12);
          i += 11;
        } else {
          out += "\\uFFFD";
          i += 5;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out += "\\uFFFD";
        i += 5;
        continue;
      }
      // Any other escape (including "\\") is copied whole so that its second
      // character is not read as the start of another escape.
      out.append(text, i, 2);
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

::testing::AssertionResult load_wpt_json(const std::string& name, nlohmann::json& out) {
  const std::string path = std::string(QUORILA_TEST_DATA_DIR) + "/wpt-url/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) return ::testing::AssertionFailure() << "cannot open " << path;
  std::ostringstream text;
  text << file.rdbuf();
  if (!file.good() && !file.eof()) return ::testing::AssertionFailure() << "cannot read " << path;
  try {
    out = nlohmann::json::parse(replace_lone_surrogates(text.str()));
  } catch (const nlohmann::json::exception& e) {
    return ::testing::AssertionFailure() << "cannot parse " << path << ": " << e.what();
  }
  if (!out.is_array() || out.empty()) {
    return ::testing::AssertionFailure() << path << " is not a non-empty JSON array";
  }
  return ::testing::AssertionSuccess();
}

void report_counts(const std::string& file, const CaseCounts& counts) {
  std::printf("[   wpt    ] %s: %d cases checked, %d skipped\n", file.c_str(), counts.checked,
              counts.skipped);
}

#ifndef _WIN32
const char* windows_idna_skip_reason(std::string_view, std::string_view) { return nullptr; }
#endif

}  // namespace quorila::web::testing
