// Cost of answering local-origin requests from the compiled-in pages.
#include <benchmark/benchmark.h>

#include "assets/asset_store.h"
#include "assets/local_origin.h"
#include "assets/local_request.h"

namespace {

using quorila::assets::AssetStore;
using quorila::assets::LocalOrigin;

// One whole request for the connecting page: resolve the URL, decompress the
// page, pick its type and build the answer.
void BM_LocalRequestRoot(benchmark::State& state) {
  const AssetStore store = AssetStore::builtin();
  const LocalOrigin origin = LocalOrigin::custom_scheme();
  for (auto _ : state) {
    auto response = quorila::assets::handle_local_request(store, origin, "quorila://localhost/");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_LocalRequestRoot);

// The decompression alone, for comparison.
void BM_DecompressConnectingPage(benchmark::State& state) {
  const AssetStore store = AssetStore::builtin();
  for (auto _ : state) {
    auto page = store.get("/index.html");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(store.get("/index.html")->size()));
}
BENCHMARK(BM_DecompressConnectingPage);

}  // namespace
