// The buffer handling both IDNA back ends share: the library writes into a
// buffer of a guessed size and, when that is too small, reports the size it
// needs; the call is then made once more with that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorila::web::detail {

struct BufferedResult {
  std::int32_t length = -1;  // what the library reported
  bool overflow = false;     // the buffer was too small
};

// `convert(char* out, std::int32_t capacity)` returns a BufferedResult. On
// success `out` holds exactly the converted text; a result still marked
// overflow (or with a negative length) is a failure the caller reports.
template <typename Convert>
BufferedResult convert_with_buffer(std::size_t input_size, std::string& out, Convert&& convert) {
  out.assign(input_size + input_size / 2 + 64, '\0');
  BufferedResult result = convert(out.data(), static_cast<std::int32_t>(out.size()));
  if (result.overflow && result.length > 0) {
    out.assign(static_cast<std::size_t>(result.length), '\0');
    result = convert(out.data(), static_cast<std::int32_t>(out.size()));
  }
  if (!result.overflow && result.length >= 0 &&
      static_cast<std::size_t>(result.length) <= out.size()) {
    out.resize(static_cast<std::size_t>(result.length));
  }
  return result;
}

}  // namespace quorila::web::detail
