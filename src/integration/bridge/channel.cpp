#include "integration/bridge/channel.h"

#include <limits>
#include <utility>

#include "base/utf8.h"
#include "integration/bridge/endpoint.h"

namespace quorila::integration::bridge {
namespace {

std::string dump(const nlohmann::json& value, bool ascii = false) {
  return value.dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
}

Error missing(std::string_view member) {
  return make_error("missing field `" + std::string(member) + "`");
}

Error wrong_type(std::string_view member, std::string_view expected) {
  return make_error("invalid type for `" + std::string(member) + "`: expected " +
                    std::string(expected));
}

Result<std::uint32_t> id_member(const nlohmann::json& message, std::string_view member) {
  const auto it = message.find(member);
  if (it == message.end()) return missing(member);
  if (!it->is_number_unsigned() ||
      it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return wrong_type(member, "an unsigned 32-bit integer");
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

Result<std::string> string_member(const nlohmann::json& message, std::string_view member) {
  const auto it = message.find(member);
  if (it == message.end()) return missing(member);
  if (!it->is_string()) return wrong_type(member, "a string");
  return it->get<std::string>();
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

Result<CommandRequest> parse_channel_message(std::string_view text, std::string_view source_url) {
  if (text.size() > kMaxRequestBody) return make_error("request body too large");
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return make_error(parser_message(error));
  }
  if (!message.is_object()) return make_error("invalid type: expected a request object");

  CommandRequest request;
  Result<std::string> command = string_member(message, "cmd");
  if (!command) return command.error();
  request.command = std::move(*command);
  Result<std::uint32_t> callback = id_member(message, "callback");
  if (!callback) return callback.error();
  request.callback = *callback;
  Result<std::uint32_t> error = id_member(message, "error");
  if (!error) return error.error();
  request.error = *error;

  if (const auto options = message.find("options");
      options != message.end() && !options->is_null()) {
    if (!options->is_object()) return wrong_type("options", "an object");
    if (const auto headers = options->find("headers");
        headers != options->end() && !headers->is_null()) {
      if (!headers->is_object()) return wrong_type("options.headers", "an object");
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return wrong_type("options.headers", "string values");
        request.headers.emplace_back(name, value.get<std::string>());
      }
    }
  }

  Result<std::string> key = string_member(message, "invokeKey");
  if (!key) return key.error();
  request.key = std::move(*key);

  const auto payload = message.find("payload");
  request.body = payload == message.end() ? nlohmann::json::object() : std::move(*payload);
  request.page_url = std::string(source_url);
  return request;
}

std::string single_quoted_literal(std::string_view input) {
  const std::string valid = is_valid_utf8(input) ? std::string() : sanitize_utf8(input);
  const std::string_view text = valid.empty() ? input : std::string_view(valid);
  std::string out;
  out.reserve(text.size() + 16);
  out.push_back('\'');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\\':
        out += "\\\\";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F || byte == '<') {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else if (byte == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end a line inside string literals of older engines.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back('\'');
  return out;
}

std::string json_script_value(const nlohmann::json& value) {
  std::string text = dump(value);
  if (text.size() > kLiteralJsonLimit && (text.front() == '{' || text.front() == '[')) {
    return "JSON.parse(" + single_quoted_literal(text) + ")";
  }
  return text;
}

std::string callback_script(std::uint32_t id, const nlohmann::json& value) {
  return std::string(kPageGlobal) + ".runCallback(" + std::to_string(id) + ", " +
         json_script_value(value) + ");";
}

std::string bytes_callback_script(std::uint32_t id, std::span<const std::uint8_t> bytes) {
  std::string out =
      std::string(kPageGlobal) + ".runCallback(" + std::to_string(id) + ", new Uint8Array([";
  out.reserve(out.size() + bytes.size() * 4 + 16);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += std::to_string(bytes[i]);
  }
  out += "]).buffer);";
  return out;
}

std::string fetch_script(std::uint32_t queue_id, std::uint32_t callback, std::uint32_t error) {
  const std::string bridge(kPageGlobal);
  return bridge + ".invoke(" + single_quoted_literal(kFetchCommand) + ", {}, {headers: {" +
         single_quoted_literal(kChannelIdHeader) + ": '" + std::to_string(queue_id) +
         "'}}).then(function (value) { " + bridge + ".runCallback(" + std::to_string(callback) +
         ", value); }, function (error) { " + bridge + ".runCallback(" + std::to_string(error) +
         ", error); });";
}

std::string console_error_script(std::string_view text) {
  return "console.error(" + dump(nlohmann::json(std::string(text)), true) + ");";
}

}  // namespace quorila::integration::bridge
