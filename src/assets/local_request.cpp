#include "assets/local_request.h"

#include <cstring>

#include "assets/content_type.h"
#include "base/utf8.h"

namespace quorila::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// True when `s` is well-formed UTF-8, which re-encoding would leave as it is.
// Pages are mostly ASCII, so runs of it are skipped eight bytes at a time.
bool is_valid_utf8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    for (std::uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080u) break;
    }
    if (i == n) break;
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t trail = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (n - i - 1 < trail) return false;
    for (std::size_t k = 1; k <= trail; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < low || b > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    i += trail + 1;
  }
  return true;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string page_name_for_url(const LocalOrigin& origin, std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(origin.origin())) path = url.substr(origin.origin().size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = sanitize_utf8(percent_decode(path));
  if (name.empty()) return "index.html";
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

std::string key_for_name(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

Result<LocalPage> find_page(const AssetStore& store, std::string_view name) {
  const std::string n(name);
  for (std::string key : {key_for_name(n), key_for_name(n + ".html"),
                          key_for_name(n + "/index.html"), std::string("/index.html")}) {
    std::optional<std::vector<std::uint8_t>> bytes = store.get(key);
    if (!bytes) continue;
    if (key.ends_with(".html") && !is_valid_utf8(as_text(*bytes))) {
      const std::string text = sanitize_utf8(as_text(*bytes));
      bytes->assign(text.begin(), text.end());
    }
    return LocalPage{std::move(key), std::move(*bytes)};
  }
  return make_error("asset not found: " + n);
}

LocalResponse handle_local_request(const AssetStore& store, const LocalOrigin& origin,
                                   std::string_view request_url) {
  const std::string name = page_name_for_url(origin, request_url);
  Result<LocalPage> page = find_page(store, name);
  if (!page) {
    const std::string& message = page.error().message;
    return LocalResponse{
        500,
        {{"Access-Control-Allow-Origin", origin.origin()}, {"Content-Type", "text/plain"}},
        std::vector<std::uint8_t>(message.begin(), message.end())};
  }
  std::string type = content_type_for(name, page->bytes);
  return LocalResponse{
      200,
      {{"Access-Control-Allow-Origin", origin.origin()}, {"Content-Type", std::move(type)}},
      std::move(page->bytes)};
}

}  // namespace quorila::assets
