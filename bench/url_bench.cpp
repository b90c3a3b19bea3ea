// URL parser throughput: every input of the web-platform-tests URL data
// (tests/data/wpt-url/urltestdata.json, bases parsed beforehand), a list of
// ordinary real-world URLs (tests/data/url-bench/real-world-urls.txt), and
// one address of 1 MB whose host has half a million non-ASCII labels.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "web/url.h"

namespace {

using quorila::web::Url;

struct Case {
  std::string input;
  std::optional<Url> base;
};

// Cases whose base does not parse are left out (they never reach the parser
// with that base).
std::vector<Case> load_cases(std::string& error) {
  const std::string path = std::string(QUORILA_TEST_DATA_DIR) + "/wpt-url/urltestdata.json";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return {};
  }
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(file);
  } catch (const nlohmann::json::exception& e) {
    error = "cannot parse " + path + ": " + e.what();
    return {};
  }
  std::vector<Case> cases;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    Case c{test["input"].get<std::string>(), std::nullopt};
    if (test.contains("base") && test["base"].is_string()) {
      auto base = Url::parse(test["base"].get<std::string>());
      if (!base) continue;
      c.base = std::move(base.value());
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

void BM_ParseWptInputs(benchmark::State& state) {
  std::string error;
  const std::vector<Case> cases = load_cases(error);
  if (cases.empty()) {
    state.SkipWithError(error.empty() ? "no cases" : error.c_str());
    return;
  }
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const auto& c : cases) {
      auto url = Url::parse(c.input, c.base ? &*c.base : nullptr);
      parsed += url.ok() ? 1 : 0;
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
  state.counters["cases"] = static_cast<double>(cases.size());
  benchmark::DoNotOptimize(parsed);
}
BENCHMARK(BM_ParseWptInputs);

// The same, serialising each parsed URL as well.
void BM_ParseAndSerializeWptInputs(benchmark::State& state) {
  std::string error;
  const std::vector<Case> cases = load_cases(error);
  if (cases.empty()) {
    state.SkipWithError(error.empty() ? "no cases" : error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const auto& c : cases) {
      auto url = Url::parse(c.input, c.base ? &*c.base : nullptr);
      if (url) {
        std::string href = url->href();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
}
BENCHMARK(BM_ParseAndSerializeWptInputs);

// One URL a line; a byte order mark at the start and carriage returns are
// dropped, empty lines skipped.
std::vector<std::string> load_lines(const std::string& name, std::string& error) {
  const std::string path = std::string(QUORILA_TEST_DATA_DIR) + "/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return {};
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (lines.empty() && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

void BM_ParseRealWorldUrls(benchmark::State& state) {
  std::string error;
  const std::vector<std::string> urls = load_lines("url-bench/real-world-urls.txt", error);
  if (urls.empty()) {
    state.SkipWithError(error.empty() ? "no URLs" : error.c_str());
    return;
  }
  std::size_t parsed = 0;
  std::size_t bytes = 0;
  for (const auto& url : urls) bytes += url.size();
  for (auto _ : state) {
    for (const auto& input : urls) {
      auto url = Url::parse(input);
      parsed += url.ok() ? 1 : 0;
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["urls"] = static_cast<double>(urls.size());
  benchmark::DoNotOptimize(parsed);
}
BENCHMARK(BM_ParseRealWorldUrls);

// "http://" + "ü." x 500,000 + "com/": 1 MB, every label through
// domain-to-ASCII. The time must grow linearly with the address.
void BM_ParseOneMegabyteInternationalHost(benchmark::State& state) {
  std::string input = "http://";
  for (int i = 0; i < 500000; ++i) input += "\xC3\xBC.";
  input += "com/";
  for (auto _ : state) {
    auto url = Url::parse(input);
    if (!url) {
      state.SkipWithError("the address does not parse");
      return;
    }
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ParseOneMegabyteInternationalHost)->Unit(benchmark::kMillisecond);

}  // namespace
