// The parts of the WebView2 backend that need no engine: text for COM error
// codes, the address checks and header text of intercepted requests, the
// top-document guard of start-up scripts and new-window features.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/webview.h"

namespace quorila::shell::webview2 {

// The system's message for an HRESULT, then " (HRESULT 0x8007000E)".
std::string hresult_text(long hresult);

// Notes a failed engine call that the program survives (a navigation, a
// script, a resize) in the debugger's output: "quorila: <what> failed: " and
// the HRESULT's text. Nothing else sees it; the program goes on.
void report_failure(std::string_view what, long hresult);

// A line on standard error about something the program goes on without
// (a setting this runtime lacks, say): "quorila: " and the text.
void report_notice(std::string_view text);

// The runtime may hand over a request without the headers its network stack
// adds later ("The request object may be missing some headers that are
// added by network stack at a later time": the reference, on
// ICoreWebView2WebResourceRequestedEventArgs::Request), and a cross-origin
// POST to an intercepted host has been seen with a Referer but no Origin
// (WebView2Feedback #2943). Both are the engine's, set for the requesting
// document, which a page can set neither of: where Origin is missing, the
// origin of an http(s) Referer is added in its place.
void add_origin_from_referer(Headers& headers);

// The interception filter matching every address of `origin`.
std::wstring origin_filter(std::string_view origin);

// Response headers as one block, "Name: value\r\n" per header. Headers that
// could break the block (a name that is not an HTTP token, a line break or
// NUL in the value) are left out.
std::string response_header_block(const Headers& headers);

// The shell's own failure answer for a request to the local origin
// `origin`: `status`, the text as plain text, readable by the origin's pages
// (headers "Content-Type" then "Access-Control-Allow-Origin", as the local
// origin's own failure answer has them), then the headers every answer of
// the origin's handler carries (SchemeHandlerEntry::answer_headers) in place
// of those of the same name.
SchemeResponse local_error_response(int status, std::string_view text, const std::string& origin,
                                    const Headers& answer_headers = {});

// The usual reason phrase for an HTTP status, or "" for an unknown one.
std::string_view reason_phrase(int status);

// `source` made to run only in the top-level document of a page. The engine
// injects start-up scripts into every frame, so the script is wrapped in a
// block that runs when the document's window is the top one. A leading
// "use strict" directive is kept in force by repeating it ahead of the block.
// Inside the block, top-level let/const/class declarations are no longer
// global bindings; var declarations still are, and so are function
// declarations unless the script is strict.
std::string top_frame_only(std::string_view source);

// New-window features from the engine's values: position and size are only
// present when the page asked for them.
WindowFeatures window_features(bool has_position, bool has_size, std::uint32_t left,
                               std::uint32_t top, std::uint32_t width, std::uint32_t height);

// Whether a failed navigation's COREWEBVIEW2_WEB_ERROR_STATUS says that no
// answer came for a network reason: the connection could not be made, broke
// off, was reset or timed out, the name did not resolve, the server could
// not be reached, or the server's certificate was refused. An answer with an
// HTTP error status, a cancelled navigation and the rest are not.
bool network_failure(int web_error_status);

}  // namespace quorila::shell::webview2
