// libFuzzer target for the URL parser. Arbitrary bytes are parsed on their
// own (even sizes) or against a fixed base (odd sizes). Whatever parses must
// serialise to an href that parses back to the same href.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/url.h"

namespace {

using quorila::web::Url;

const Url& fixed_base() {
  static const Url base = Url::parse("https://example.org/a/b?c#d").value();
  return base;
}

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& href,
                       const std::string& again) {
  std::fprintf(stderr, "%s\ninput: %.*s\nhref:  %s\nagain: %s\n", what,
               static_cast<int>(input.size()), input.data(), href.c_str(), again.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool with_base = (size & 1) != 0;
  const auto url = Url::parse(input, with_base ? &fixed_base() : nullptr);
  if (!url) return 0;

  const std::string href = url->href();
  const auto again = Url::parse(href);
  if (!again) fail("href does not parse again", input, href, "(failure)");
  const std::string href_again = again->href();
  if (href_again != href) fail("href changes when parsed again", input, href, href_again);

  // Every getter must be callable on anything that parsed.
  std::size_t total = url->origin().size() + url->protocol().size() + url->username().size() +
                      url->password().size() + url->host().size() + url->hostname().size() +
                      url->port().size() + url->pathname().size() + url->search().size() +
                      url->hash().size();
  if (total > href.size() * 4 + 64) fail("getters larger than href", input, href, href_again);
  return 0;
}
