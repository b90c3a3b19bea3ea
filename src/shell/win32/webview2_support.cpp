/*
 * Converts between the shell's own values and the forms the web engine takes or gives: error codes
 * and notices become text, header lists become a block, script source gains a guard, and raw
 * engine numbers become window features or a yes or no. The functions share no changing state and
 * need no order of calls. A few build on others: failure reports use the HRESULT text, the header
 * block drops names that fail the token check, and the script wrapper first scans past blanks and
 * comments for a strict directive.
 */
#include "shell/win32/webview2_support.h"

#include <windows.h>

#include <WebView2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

#include "base/os_error.h"
#include "base/wide.h"
#include "shell/answer_once.h"
#include "web/url.h"

namespace quorila::shell::webview2 {
namespace {

// RFC 9110 token characters.
bool is_token(std::string_view name) {
  // The loop below would accept an empty name, so it is refused here.
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Skips white space, line breaks and comments at `at`; returns the new
// position (the end for an unterminated block comment).
std::size_t skip_blank(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    const char c = s[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++at;
    } else if (s.substr(at, 3) == "\xEF\xBB\xBF" || s.substr(at, 2) == "\xC2\xA0") {
      at += s[at] == '\xEF' ? 3 : 2;  // byte order mark, no-break space
    } else if (s.substr(at, 2) == "//") {
      const std::size_t end = s.find_first_of("\r\n", at);
      // Stops on the line break itself, which the next pass skips as white space.
      at = end == std::string_view::npos ? s.size() : end;
    } else if (s.substr(at, 2) == "/*") {
      const std::size_t end = s.find("*/", at + 2);
      at = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

// Whether the script opens with a "use strict" directive.
bool starts_strict(std::string_view source) {
  // At most the source's length, so the substr below cannot throw; a script of nothing but blanks
  // leaves an empty rest and is not strict.
  const std::size_t at = skip_blank(source, 0);
  const std::string_view rest = source.substr(at);
  if (rest.substr(0, 12) != "\"use strict\"" && rest.substr(0, 12) != "'use strict'") return false;
  // A directive is a whole statement: what follows on the line ends it.
  std::size_t after = at + 12;
  while (after < source.size() && (source[after] == ' ' || source[after] == '\t')) ++after;
  if (after == source.size()) return true;
  const char next = source[after];
  // Anything else continues an expression: in "use strict".length the next character is a dot, so
  // the string is no directive.
  if (next == ';' || next == '\n' || next == '\r' || next == '}') return true;
  return source.substr(after, 2) == "//" || source.substr(after, 2) == "/*";
}

}  // namespace

std::string hresult_text(long hresult) {
  char code[32];
  // The cast prints a negative code as its bit pattern: -2147024882 reads 0x8007000E. That makes
  // 21 characters and the terminator, which fit the buffer.
  std::snprintf(code, sizeof code, " (HRESULT 0x%08lX)", static_cast<unsigned long>(hresult));
  return system_message(hresult) + code;
}

void report_failure(std::string_view what, long hresult) {
  const std::string line =
      "quorila: " + std::string(what) + " failed: " + hresult_text(hresult) + "\n";
  OutputDebugStringW(widen(line).c_str());
}

void report_notice(std::string_view text) {
  const std::string line = "quorila: " + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The slash ahead of the star ends the host and port; without it, a filter for port 80 would match
// port 8080 too.
std::wstring origin_filter(std::string_view origin) { return widen(origin) + L"/*"; }

void add_origin_from_referer(Headers& headers) {
  const auto named = [&](std::string_view name) {
    return std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
      // Header names compare without regard to case. The sizes must be equal first, because
      // std::equal gets no end for the second range.
      return header.first.size() == name.size() &&
             std::equal(name.begin(), name.end(), header.first.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
             });
    });
  };
  // An Origin that is present stays as it is, whatever its value.
  if (named("Origin") != headers.end()) return;
  const auto referer = named("Referer");
  if (referer == headers.end()) return;
  auto url = web::Url::parse(referer->second);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return;
  const std::string origin = url->origin();
  // An origin that serialises as "null" names no site, so nothing is added for it.
  if (origin == "null") return;
  headers.emplace_back("Origin", origin);
}

std::string response_header_block(const Headers& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    // A value such as "a\r\nX: b" would otherwise start a second header, so that whole entry is
    // skipped and the rest still go out.
    if (!is_token(name) ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      continue;
    }
    block += name;
    block += ": ";
    block += value;
    block += "\r\n";
  }
  return block;
}

SchemeResponse local_error_response(int status, std::string_view text, const std::string& origin,
                                    const Headers& answer_headers) {
  SchemeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}};
  // Has to follow the assignment above, which would otherwise wipe out these headers.
  add_answer_headers(response, answer_headers);
  response.body.assign(text.begin(), text.end());
  return response;
}

std::string_view reason_phrase(int status) {
  // The array's size must match the number of rows: with too few, the spare entries would be
  // status 0 with an empty phrase.
  static constexpr std::array<std::pair<int, std::string_view>, 40> kPhrases{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
  }};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  // This view has a null data pointer, while the phrases found above point at literals that
  // outlive the call.
  return {};
}

std::string top_frame_only(std::string_view source) {
  std::string wrapped;
  // The wrapper adds at most 46 characters, so 64 spare ones avoid a second allocation.
  wrapped.reserve(source.size() + 64);
  // A directive counts only at the start of a script; inside the block the source's own copy is a
  // mere string expression.
  if (starts_strict(source)) wrapped += "\"use strict\";\n";
  wrapped += "if (window === window.top) {\n";
  wrapped += source;
  // The leading line break matters: a source ending in a // comment would otherwise swallow the
  // closing brace.
  wrapped += "\n}\n";
  return wrapped;
}

WindowFeatures window_features(bool has_position, bool has_size, std::uint32_t left,
                               std::uint32_t top, std::uint32_t width, std::uint32_t height) {
  WindowFeatures features;
  // The flag decides, not the numbers, since 0 is a valid position: with the flag set, a left of 0
  // is passed on as 0.
  if (has_position) {
    features.x = left;
    features.y = top;
  }
  if (has_size) {
    features.width = width;
    features.height = height;
  }
  return features;
}

// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_web_error_status
bool network_failure(int web_error_status) {
  switch (static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(web_error_status)) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return true;
    // A status number not named above, even one unknown to these headers, ends here and does not
    // count as a network failure.
    default:
      return false;
  }
}

}  // namespace quorila::shell::webview2
