/*
 * Reduces each locale name to its language and territory in a single pass, where the names already
 * kept decide whether a later duplicate or bare language is dropped.
 */
#include "shell/environment/spelling_languages.h"

#include <algorithm>

namespace quorila::shell {
namespace {

bool is_tag_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const std::string& name : locale_names) {
    // "language[_territory][.codeset][@modifier]"
    std::string tag = name.substr(0, name.find_first_of(".@"));
    // Before the comparisons below, so that "de-AT" and "de_AT" count as one.
    std::replace(tag.begin(), tag.end(), '-', '_');
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    if (!std::all_of(tag.begin(), tag.end(), is_tag_character) || tag.front() == '_') continue;
    if (std::find(out.begin(), out.end(), tag) != out.end()) continue;
    if (tag.find('_') == std::string::npos) {
      // With the underscore, "de" is matched by "de_AT" but not by a longer language code that
      // starts with the same letters.
      const std::string regional = tag + "_";
      const bool has_regional = std::any_of(out.begin(), out.end(), [&](const std::string& t) {
        return t.compare(0, regional.size(), regional) == 0;
      });
      if (has_regional) continue;
    }
    out.push_back(std::move(tag));
  }
  return out;
}

}  // namespace quorila::shell
