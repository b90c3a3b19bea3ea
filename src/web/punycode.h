// Punycode (RFC 3492) for a single domain label, without the "xn--" prefix.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorila::web {

// "bücher" -> "bcher-kva". Lower-case output. Fails on overflow (labels too
// long for Punycode's integers) and on values past U+10FFFF. Time is
// O(n log n) in the label's length.
Result<std::string> punycode_encode(std::u32string_view label);

// The same, appended to `out`; false (and `out` unchanged) on failure.
bool append_punycode(std::u32string_view label, std::string& out);

// "bcher-kva" -> "bücher". Fails on malformed input or overflow.
Result<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace quorila::web
