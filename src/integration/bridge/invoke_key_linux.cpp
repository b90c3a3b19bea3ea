#include <sys/random.h>

#include <cerrno>

#include "base/os_error.h"
#include "integration/bridge/invoke_key.h"

namespace quorila::integration::bridge {

Result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error("cannot read random bytes: " + os_error_text(errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace quorila::integration::bridge
