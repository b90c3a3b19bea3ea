// Whether something dragged in from another program carries files: files
// never reach a page (it could read them), everything else dragged in (text,
// links, images) does, as in a browser. The engine makes files for the page
// from the drag's URI list, from its `file:` entries only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorila::shell {

// Whether a drag's URI list (its entries, as GTK splits them) names files.
bool names_files(const std::vector<std::string>& uris);

// A URI list's entries from its bytes as the drag source sent them, whatever
// type it gave them: lines split at CR, LF and NUL alike, without the ASCII
// blanks around them, none empty. The engine reads the same bytes its own
// way (a NUL does not end the list for it), so every piece that could be an
// entry to it is one here.
std::vector<std::string> uri_list_entries(std::string_view bytes);

}  // namespace quorila::shell
