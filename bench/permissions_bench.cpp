// The decisions file with many sites (a file no user makes, but one a
// program may find): writing and reading the text, and one decision kept
// through the file (read again under the lock, replaced, flushed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/permissions/decision_file.h"

namespace {

namespace perms = quorila::shell::permissions;

perms::PermissionStore sites(std::int64_t count) {
  perms::PermissionStore store;
  for (std::int64_t i = 0; i < count; ++i) {
    store.set("https://site-" + std::to_string(i) + ".test", perms::Kind::Camera,
              perms::Choice::Block);
  }
  return store;
}

void BM_PermissionsWrite(benchmark::State& state) {
  const perms::PermissionStore store = sites(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(store.serialize());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(store.serialize().size()));
}
BENCHMARK(BM_PermissionsWrite)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_PermissionsRead(benchmark::State& state) {
  const std::string text = sites(state.range(0)).serialize();
  for (auto _ : state) benchmark::DoNotOptimize(perms::read_text(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PermissionsRead)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// One decision, as the program keeps it, in a file of that many sites.
void BM_PermissionsDecision(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quorila-bench-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "permissions.json";
  {
    const std::string text = sites(state.range(0)).serialize();
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  perms::DecisionFile decisions(file, nullptr);
  bool allow = false;
  for (auto _ : state) {
    decisions.set("https://quorila.test", {perms::Kind::Notifications},
                  allow ? perms::Choice::Allow : perms::Choice::Block);
    allow = !allow;
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PermissionsDecision)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
