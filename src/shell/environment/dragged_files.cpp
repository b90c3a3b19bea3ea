/*
 * Splits a drag's URI list into trimmed entries and tests entries for the file scheme; neither
 * function keeps state.
 */
#include "shell/environment/dragged_files.h"

namespace quorila::shell {

bool names_files(const std::vector<std::string>& uris) {
  for (const auto& uri : uris) {
    // The scheme, compared as schemes are: without regard to case.
    if (uri.size() >= 5 && (uri[0] | 0x20) == 'f' && (uri[1] | 0x20) == 'i' &&
        (uri[2] | 0x20) == 'l' && (uri[3] | 0x20) == 'e' && uri[4] == ':') {
      return true;
    }
  }
  return false;
}

std::vector<std::string> uri_list_entries(std::string_view bytes) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    // The explicit length 3 keeps the NUL in the set, where a plain literal would end before it.
    // Between CR and LF lies an empty line, which the blank check below drops.
    std::size_t end = bytes.find_first_of(std::string_view("\r\n\0", 3), start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    constexpr std::string_view kBlanks = " \t\v\f";
    const std::size_t first = line.find_first_not_of(kBlanks);
    if (first != std::string_view::npos) {
      line = line.substr(first, line.find_last_not_of(kBlanks) + 1 - first);
      entries.emplace_back(line);
    }
    start = end + 1;
  }
  return entries;
}

}  // namespace quorila::shell
