/*
 * Translates between HTTP-like requests of the bridge endpoint and the bridge's own types. On the
 * way in, the command comes from the URL path, the key, origin and callback ids from headers, and
 * the arguments from the body. On the way out, an answer becomes a response whose content type
 * tells JSON from raw bytes and whose status header tells success from failure. Nothing here
 * checks permissions or keeps state.
 */
#include "integration/bridge/endpoint.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/utf8.h"
#include "web/url.h"

namespace quorila::integration::bridge {
namespace {

// Independent of the locale, unlike std::tolower, and defined for negative char values.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// What a header value must be to be read as text: visible ASCII, blanks and tabs.
bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // char may be signed, so bytes from 0x80 up are made positive before the range test and then
    // fail it.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

Result<std::string> text_header(const shell::Headers& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  if (value == nullptr) return make_error("missing " + std::string(name) + " header");
  if (!is_visible_ascii(*value)) {
    return make_error(std::string(name) + " header value must be a string");
  }
  return *value;
}

Result<std::uint32_t> id_header(const shell::Headers& headers, std::string_view name) {
  Result<std::string> text = text_header(headers, name);
  if (!text) return text.error();
  std::uint32_t id = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  // Demands digits throughout, so a sign, a blank or an empty value is refused. from_chars then
  // catches overflow: "4294967295" passes, "4294967296" does not.
  const bool digits =
      !text->empty() && std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, status] = std::from_chars(first, last, id);
  if (!digits || status != std::errc() || end != last) {
    return make_error(std::string(name) + " header value must be a numeric string");
  }
  return id;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal; otherwise the "%" is kept as an ordinary
    // character. "%7C" becomes "|", while "%7" and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void add_cross_origin_headers(shell::Headers& headers) {
  for (auto& header : endpoint_headers()) headers.push_back(std::move(header));
}

}  // namespace

shell::Headers endpoint_headers() {
  return {{"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Expose-Headers", std::string(kResponseHeader)}};
}

// Names match without regard to ASCII case, and the first of several equal headers wins. The
// pointer refers into `headers` and is valid until that list changes.
const std::string* find_header(const shell::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

std::string command_of_endpoint_url(std::string_view url) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the command.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    if (const std::size_t slash = url.find('/', scheme_end + 3); slash != std::string_view::npos) {
      path = url.substr(slash + 1);
    }
  }
  return sanitize_utf8(percent_decode(path));
}

// Stops at the first problem, so the order of the steps decides which error is reported. The key
// is only extracted here; dispatch compares it.
Result<CommandRequest> parse_endpoint_request(const shell::SchemeRequest& request) {
  CommandRequest out;
  out.command = command_of_endpoint_url(request.url);

  Result<std::string> key = text_header(request.headers, kKeyHeader);
  if (!key) return key.error();
  out.key = std::move(*key);

  Result<std::string> origin = text_header(request.headers, "Origin");
  if (!origin) return origin.error();
  Result<web::Url> origin_url = web::Url::parse(*origin);
  if (!origin_url) return make_error("Origin header is not a valid URL");
  // The parsed form is stored, so later steps see a normalized address.
  out.page_url = origin_url->href();

  Result<std::uint32_t> callback = id_header(request.headers, kCallbackHeader);
  if (!callback) return callback.error();
  out.callback = *callback;
  Result<std::uint32_t> error = id_header(request.headers, kErrorHeader);
  if (!error) return error.error();
  out.error = *error;

  const std::string* content_type = find_header(request.headers, "Content-Type");
  std::string media_type;
  if (content_type != nullptr) {
    // Parameters and surrounding blanks are dropped and the case is folded: "Application/JSON;
    // charset=utf-8" becomes "application/json". A missing header leaves media_type empty, which
    // ends in "unknown content type".
    std::string_view type = std::string_view(*content_type).substr(0, content_type->find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    media_type.resize(type.size());
    std::transform(type.begin(), type.end(), media_type.begin(), ascii_lower);
  }
  if (media_type == "application/json") {
    try {
      // An empty body is not valid JSON and throws, so a command without arguments still has to
      // send something like "{}".
      out.body = nlohmann::json::parse(request.body.begin(), request.body.end());
    } catch (const nlohmann::json::exception& parse_error) {
      return make_error(parser_message(parse_error));
    }
  } else if (media_type == "application/octet-stream") {
    out.body = request.body;
  } else {
    return make_error("unknown content type");
  }
  // Groups may read headers of their own, as the fetch command does with kChannelIdHeader.
  out.headers = request.headers;
  return out;
}

shell::SchemeResponse endpoint_failure(int status, std::string_view text) {
  shell::SchemeResponse response;
  response.status = status;
  add_cross_origin_headers(response.headers);
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body.assign(text.begin(), text.end());
  return response;
}

// A failed command still has status 200, since the request itself was handled. The page learns of
// the failure from kResponseHeader.
shell::SchemeResponse endpoint_answer(const CommandAnswer& answer) {
  shell::SchemeResponse response;
  response.status = 200;
  add_cross_origin_headers(response.headers);
  if (const auto* json = std::get_if<nlohmann::json>(&answer.value)) {
    // Invalid UTF-8 in a string is replaced, as the default handling would throw here.
    const std::string text = json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    response.headers.emplace_back("Content-Type", "application/json");
    response.body.assign(text.begin(), text.end());
  } else {
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.body = std::get<std::vector<std::uint8_t>>(answer.value);
  }
  response.headers.emplace_back(std::string(kResponseHeader), answer.ok ? "ok" : "error");
  return response;
}

shell::SchemeResponse endpoint_preflight() {
  shell::SchemeResponse response;
  response.status = 200;
  add_cross_origin_headers(response.headers);
  // The key and callback headers are not among those a browser sends across origins unasked, so
  // the preflight has to allow them.
  response.headers.emplace_back("Access-Control-Allow-Headers", "*");
  return response;
}

// Removes the library's tag: "[json.exception.parse_error.101] parse error at ..." becomes "parse
// error at ...". Text without such a tag is returned whole.
std::string parser_message(const std::exception& error) {
  std::string_view text = error.what();
  if (!text.empty() && text.front() == '[') {
    if (const std::size_t end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return std::string(text);
}

}  // namespace quorila::integration::bridge
