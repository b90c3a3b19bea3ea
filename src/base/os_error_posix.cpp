#include <cstring>

#include "base/os_error.h"

namespace quorila {

std::string system_message(long code) {
  char buffer[256] = {};
  // The GNU variant may return a static string instead of filling the buffer.
  return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

std::string os_error_text(long code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quorila
