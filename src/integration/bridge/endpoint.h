// The bridge endpoint's request parser and answers: POST requests to the
// "ipc" scheme (or host) whose path is the percent-encoded command name.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/result.h"
#include "integration/bridge/command_bridge.h"
#include "shell/webview.h"

namespace quorila::integration::bridge {

// The value of header `name` (compared without regard to ASCII case), or
// nullptr.
const std::string* find_header(const shell::Headers& headers, std::string_view name);

// The command request of a POST: the command from the path, the key,
// Origin, callback and error headers and the body by content type. The
// error is the text the endpoint answers with status 500.
Result<CommandRequest> parse_endpoint_request(const shell::SchemeRequest& request);

// The command name of an endpoint address: its path without the leading "/",
// percent-decoded (ill-formed UTF-8 replaced by U+FFFD).
std::string command_of_endpoint_url(std::string_view url);

// The headers every answer of the endpoint carries, refusals and the
// backends' own failures included: Access-Control-Allow-Origin "*" and
// Access-Control-Expose-Headers naming the answer-status header, so that
// pages of any origin read every answer (and never take a failure for a
// blocked channel).
shell::Headers endpoint_headers();

// An answer of the endpoint itself: `status`, "text/plain" and `text`, with
// the cross-origin headers.
shell::SchemeResponse endpoint_failure(int status, std::string_view text);
// The HTTP form of a command's answer: status 200, the answer-status header
// "ok" or "error", the content type by value kind, the cross-origin headers.
shell::SchemeResponse endpoint_answer(const CommandAnswer& answer);
// The answer to OPTIONS.
shell::SchemeResponse endpoint_preflight();

// The JSON parser's message without its exception-class prefix: what a page
// is told when its request is not valid JSON (on either channel).
std::string parser_message(const std::exception& error);

}  // namespace quorila::integration::bridge
