#include "main/page_info_script.h"

#include <algorithm>

#include "base/utf8.h"
#include "main/unicode_escapes.h"

namespace quorila::main {
namespace {

bool escaped_as_code_point(char32_t c) {
  if (c == U' ' || c == 0xFF9E || c == 0xFF9F) return false;
  const auto& ranges = unicode::kEscapedRanges;
  // Finds the first range that starts after `c`, so only the one before it can hold `c`; this
  // needs the ranges sorted and not overlapping. When none comes before, std::prev must not run.
  auto it = std::upper_bound(
      ranges.begin(), ranges.end(), c,
      [](char32_t value, const unicode::CodePointRange& r) { return value < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

void append_hex(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buffer[8];
  int n = 0;
  // The lowest digit is stored first, then the loop below reverses them: 0x1F is stored as "f1"
  // and written as "1f".
  do {
    buffer[n++] = kDigits[c & 0xF];
    c >>= 4;
  } while (c != 0);
  while (n > 0) out.push_back(buffer[--n]);
}

}  // namespace

std::string quote_script_string(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : decode_utf8(text)) {
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (escaped_as_code_point(c)) {
          out += "\\u{";
          append_hex(out, c);
          out += "}";
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string page_info_script(const web::Url& service, std::string_view title) {
  return "if (location.origin !== '" + service.origin() +
         "') window.__APP__ = { name: " + quote_script_string(title) + ", url: '" + service.href() +
         "' };";
}

}  // namespace quorila::main
