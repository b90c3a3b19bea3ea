// Answers requests for the local origin from the compiled-in pages. Stateless:
// called from the web view's worker threads, several at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_store.h"
#include "assets/local_origin.h"
#include "base/result.h"

namespace quorila::assets {

struct LocalResponse {
  int status = 0;
  // In the order they are to be sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  friend bool operator==(const LocalResponse&, const LocalResponse&) = default;
};

// A page found for a request: the store key it was found under and its bytes
// (for ".html" keys, the text re-encoded as valid UTF-8).
struct LocalPage {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// The page name a request URL asks for. The query and fragment are ignored;
// a URL outside `origin` asks for the root. The path (less one trailing "/")
// is percent-decoded and read as UTF-8, invalid sequences becoming U+FFFD.
// The root is "index.html"; otherwise one leading "/" is dropped.
std::string page_name_for_url(const LocalOrigin& origin, std::string_view request_url);

// The store key for a page name: "/" and "\" both separate segments, empty
// and "." segments are dropped, ".." is kept as it is. "/" + segments.
std::string key_for_name(std::string_view name);

// Looks `name` up as itself, with ".html" added, as a folder holding
// index.html, and finally as the root page; the first entry that is present
// and decompresses wins. Error "asset not found: <name>" when none does.
Result<LocalPage> find_page(const AssetStore& store, std::string_view name);

// The whole answer to one request: 200 with the page, or 500 with the error
// text as plain text. The page answer carries Access-Control-Allow-Origin,
// then Content-Type; the failure answer the same two the other way round.
LocalResponse handle_local_request(const AssetStore& store, const LocalOrigin& origin,
                                   std::string_view request_url);

}  // namespace quorila::assets
