// Punycode (RFC 3492) for a single domain label, without the "xn--" prefix.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorila::web {

// "bücher" -> "bcher-kva". Lower-case output.
Result<std::string> punycode_encode(std::u32string_view label);

// "bcher-kva" -> "bücher". Fails on malformed input or overflow.
Result<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace quorila::web
