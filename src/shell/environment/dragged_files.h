// Whether something dragged in from another program carries files: files
// never reach a page (it could read them), everything else dragged in (text,
// links, images) does, as in a browser. The engine makes files for the page
// from the drag's URI list, from its `file:` entries only.
#pragma once

#include <string>
#include <vector>

namespace quorila::shell {

// Whether a drag's URI list (its entries, as GTK splits them) names files.
bool names_files(const std::vector<std::string>& uris);

}  // namespace quorila::shell
