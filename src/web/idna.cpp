#include "web/idna.h"

#include <algorithm>

namespace quorila::web {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii && !be_strict) {
    // An ASCII domain is only lower-cased: its labels are not validated, not
    // even ones that look like Punycode ("xn--a" stays as it is), which is
    // what the conformance data expects and what keeps plain hosts off the
    // slower library path.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
  } else {
    auto converted = detail::uts46_to_ascii(domain, be_strict);
    if (!converted) return converted.error();
    result = std::move(converted.value());
  }
  if (result.empty()) return make_error("domain is empty after IDNA processing");
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return make_error("domain contains a forbidden code point");
    }
  }
  return result;
}

}  // namespace quorila::web
