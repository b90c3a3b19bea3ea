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

}  // namespace quorila::shell
