/*
 * Turns a request URL into a page name, the name into candidate store keys, and the first entry
 * found into a complete response. handle_local_request runs that chain. The content type is looked
 * up by the requested name and the bytes, not by the key that matched.
 */
#include "assets/local_request.h"

#include "assets/content_type.h"
#include "base/utf8.h"
#include "web/percent_encoding.h"

namespace quorila::assets {
namespace {

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string page_name_for_url(const LocalOrigin& origin, std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  // Only addresses under the origin have a path here: the origin itself,
  // then nothing or "/" (not a longer host or a port that starts the same).
  std::string_view path;
  if (url.starts_with(origin.origin())) {
    const std::string_view rest = url.substr(origin.origin().size());
    if (rest.empty() || rest.front() == '/') path = rest;
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding comes after the query and the trailing "/" are cut, so an encoded "%3F" or a final
  // "%2F" stays part of the name.
  std::string name = sanitize_utf8(web::percent_decode(path));
  if (name.empty()) return "index.html";
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

std::string key_for_name(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  // The "<=" admits one more pass when the name is empty or ends in a separator; its empty segment
  // is dropped. "a//./b" gives "/a/b".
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
  // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html", in that
  // order. The loop variable is a copy, so it can be moved into the result.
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
    // The failure answer names its type first, the page answer its origin.
    return LocalResponse{
        500,
        {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin.origin()}},
        std::vector<std::uint8_t>(message.begin(), message.end())};
  }
  std::string type = content_type_for(name, page->bytes);
  return LocalResponse{
      200,
      {{"Access-Control-Allow-Origin", origin.origin()}, {"Content-Type", std::move(type)}},
      std::move(page->bytes)};
}

}  // namespace quorila::assets
