// libFuzzer target for what the local origin does with outside input: the
// request address from the engine (resolved against both forms of the local
// origin), the content-type sniffer on arbitrary bytes, and the Brotli
// decoder on damaged data. The first byte picks the part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "assets/content_type.h"
#include "assets/local_origin.h"
#include "assets/local_request.h"

namespace {

using namespace quorila::assets;

void check(bool condition) {
  if (!condition) std::abort();
}

void request(std::string_view url) {
  static const AssetStore store = AssetStore::builtin();
  for (const LocalOrigin& origin : {LocalOrigin::custom_scheme(), LocalOrigin::windows(false)}) {
    const LocalResponse answer = handle_local_request(store, origin, url);
    // The builtin store always has its index page.
    check(answer.status == 200);
    check(answer.headers.size() == 2);
    check(answer.headers[0].first == "Access-Control-Allow-Origin");
    check(answer.headers[0].second == origin.origin());
    check(answer.headers[1].first == "Content-Type" && !answer.headers[1].second.empty());
    check(!answer.body.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 3) {
    case 0:
      request(text);
      break;
    case 1: {
      const std::size_t cut = text.find('\n');
      const std::string_view name = text.substr(0, cut);
      const std::span<const std::uint8_t> body =
          cut == std::string_view::npos ? std::span<const std::uint8_t>() : rest.subspan(cut + 1);
      check(!content_type_for(name, body).empty());
      break;
    }
    default: {
      const auto out = brotli_decompress(rest, 1u << 20);
      check(!out || out->size() <= (1u << 20));
      const AssetEntry entries[] = {{"/index.html", rest}};
      const AssetStore store{std::span<const AssetEntry>(entries)};
      const LocalResponse answer =
          handle_local_request(store, LocalOrigin::custom_scheme(), "quorila://localhost/");
      check(answer.status == (store.get("/index.html") ? 200 : 500));
      break;
    }
  }
  return 0;
}
