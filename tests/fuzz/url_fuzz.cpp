// libFuzzer target for the URL parser. Arbitrary bytes are parsed on their
// own (even sizes) or against a fixed base (odd sizes). Whatever parses must
// serialise to an href that parses back to the same href, and no parse may
// take more than time linear in the input: each gets a budget of CPU time
// that grows with its size (generous enough for the sanitizers and a busy
// machine; anything quadratic on large inputs is far past it). Run with a
// large -max_len and the large seeds of url_fuzz_seeds so that inputs of
// hundreds of kilobytes occur.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "web/url.h"

namespace {

using quorila::web::Url;

const Url& fixed_base() {
  static const Url base = Url::parse("https://example.org/a/b?c#d").value();
  return base;
}

// CPU time of this thread, in milliseconds.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// 200 ms plus 5 µs a byte: 5 s for 1 MB, where the slowest linear parses
// found with the sanitizers take about one second; a parse quadratic in its
// input takes minutes there.
double budget_ms(std::size_t size) { return 200.0 + static_cast<double>(size) * 0.005; }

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
  const Url* base = with_base ? &fixed_base() : nullptr;
  const double start = thread_cpu_ms();
  const auto url = Url::parse(input, base);
  const double spent = thread_cpu_ms() - start;
  if (spent > budget_ms(size)) {
    std::fprintf(stderr, "parsing %zu bytes took %.0f ms of CPU time (budget %.0f ms)\n", size,
                 spent, budget_ms(size));
    std::abort();
  }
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
