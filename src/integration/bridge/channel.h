// The message channel: requests that a page posts as JSON text when the
// bridge endpoint is blocked for it, and the scripts that carry the answers
// back into the page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "integration/bridge/command_bridge.h"

namespace quorila::integration::bridge {

// JSON texts longer than this that begin with "{" or "[" reach the page
// through JSON.parse('...') instead of as a literal.
inline constexpr std::size_t kLiteralJsonLimit = 10240;

// The request in a message: a JSON object with "cmd" (string), "callback"
// and "error" (unsigned 32-bit numbers), "payload" (the arguments; an empty
// object when absent), "options" (object or null; its "headers" map becomes
// the request's headers) and "invokeKey" (string). The error text is what the
// page's console is told.
Result<CommandRequest> parse_channel_message(std::string_view text, std::string_view source_url);

// `text` as a single-quoted script string literal, quotes included: "\\",
// "'", line terminators (also U+2028 and U+2029), other control characters
// and "<" are escaped; everything else is kept as it is.
std::string single_quoted_literal(std::string_view text);

// A JSON value as script source: its JSON text, or JSON.parse('<text>') for
// a text over kLiteralJsonLimit bytes that begins with "{" or "[".
std::string json_script_value(const nlohmann::json& value);

// window.__QUORILA_BRIDGE__.runCallback(<id>, <value>); for a JSON value.
std::string callback_script(std::uint32_t id, const nlohmann::json& value);
// runCallback(<id>, new Uint8Array([...]).buffer); for raw bytes.
std::string bytes_callback_script(std::uint32_t id, std::span<const std::uint8_t> bytes);
// The script that fetches an answer queued under `queue_id` with the reserved
// fetch command and hands it to `callback` (or its failure to `error`).
std::string fetch_script(std::uint32_t queue_id, std::uint32_t callback, std::uint32_t error);
// console.error(<text as a string literal>);
std::string console_error_script(std::string_view text);

}  // namespace quorila::integration::bridge
