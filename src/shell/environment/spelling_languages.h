// Which spelling dictionaries to ask for, from the user's locale names (as
// the system lists them, most preferred first: "de_AT.UTF-8", "de_AT",
// "de.UTF-8", "de", "en", "C"). The engine keeps those it finds installed.
#pragma once

#include <string>
#include <vector>

namespace quorila::shell {

// Dictionary names in order of preference, each once: the locale names
// without character set or modifier ("de_AT"); a bare language ("de") only
// where no regional form of it comes before; never "C" or "POSIX".
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

}  // namespace quorila::shell
