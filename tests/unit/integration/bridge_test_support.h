// Helpers of the command bridge's tests (also used by its fuzz targets):
// a recording scheme responder and a strict reader of single-quoted script
// string literals.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "shell/webview.h"

namespace quorila::integration::bridge::testing {

class RecordingResponder final : public shell::SchemeResponder {
 public:
  void respond(shell::SchemeResponse response) override {
    const std::lock_guard lock(mutex_);
    responses_.push_back(std::move(response));
  }
  std::vector<shell::SchemeResponse> responses() const {
    const std::lock_guard lock(mutex_);
    return responses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<shell::SchemeResponse> responses_;
};

inline const std::string* header_of(const shell::SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

inline std::string body_text(const shell::SchemeResponse& response) {
  return {response.body.begin(), response.body.end()};
}

// Reads a single-quoted script string literal as an engine would, and refuses
// what an engine might read differently: raw line terminators (also U+2028
// and U+2029), a raw quote or backslash at the end, unknown escapes. Returns
// the UTF-8 text of the string, or nullopt.
inline std::optional<std::string> read_single_quoted(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return std::nullopt;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const auto read_hex = [&](std::string_view digits) -> std::optional<char32_t> {
    char32_t value = 0;
    for (char c : digits) {
      if (hex(c) < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(hex(c));
    }
    return value;
  };
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\'' || c == '\n' || c == '\r') return std::nullopt;
    if (c == '\xE2' && body.substr(i, 3) == "\xE2\x80\xA8") return std::nullopt;
    if (c == '\xE2' && body.substr(i, 3) == "\xE2\x80\xA9") return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    std::optional<char32_t> code;
    switch (body[i]) {
      case '\\':
      case '\'':
      case '"':
        out.push_back(body[i]);
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'x':
        if (body.size() - i < 3) return std::nullopt;
        code = read_hex(body.substr(i + 1, 2));
        i += 2;
        break;
      case 'u':
        if (body.size() - i < 5) return std::nullopt;
        code = read_hex(body.substr(i + 1, 4));
        i += 4;
        break;
      default:
        return std::nullopt;  // nothing else is written by the escaper
    }
    // The escaper writes no surrogates.
    if (!code || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
    append_utf8(out, *code);
  }
  return out;
}

}  // namespace quorila::integration::bridge::testing
