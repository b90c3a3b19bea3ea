// Content types of local answers: by the requested name's suffix, else by the
// leading bytes of the page, else by a short fallback table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorila::assets {

// The Content-Type of the page requested as `name` whose bytes are `body`.
// The suffix (text after the last "." of `name`, or all of `name` if it has
// none, compared ignoring ASCII case) is looked up first; then the body's
// leading bytes; then a fallback by suffix; "text/html" if nothing fits.
std::string content_type_for(std::string_view name, std::span<const std::uint8_t> body);

// The type recognised from the leading bytes of `body`, if any. Text with
// nothing more specific about it than a byte order mark is "text/plain".
std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> body);

}  // namespace quorila::assets
