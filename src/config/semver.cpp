#include "config/semver.h"

#include <limits>

namespace quorila::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool parse_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : part) {
    if (!is_digit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have
// leading zeros, build identifiers may.
bool valid_identifiers(std::string_view list, bool numeric_rule) {
  if (list.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = list.find('.', start);
    const std::string_view id =
        list.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto fail = [&] { return make_error("invalid version \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return fail();
    v.build_metadata = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return fail();
    v.pre_release = std::string(pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return fail();
    if (!parse_number(rest.substr(0, dot), *parts[i])) return fail();
    rest = last ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

}  // namespace quorila::config
