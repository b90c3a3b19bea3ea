// Writes every input (and base) of urltestdata.json to its own file, as a
// seed corpus for url_fuzz: url_fuzz_seeds <urltestdata.json> <out-dir>.
// A few large inputs come with them (hosts of many labels, long labels,
// long paths and queries), from which the fuzzer grows inputs big enough
// to show a parse that is slower than linear.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: url_fuzz_seeds <urltestdata.json> <out-dir>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "cannot parse " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  std::set<std::string> seeds;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    for (const char* key : {"input", "base", "href"}) {
      if (test.contains(key) && test[key].is_string()) seeds.insert(test[key].get<std::string>());
    }
  }
  const auto repeat = [](const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
  };
  seeds.insert("http://" + repeat("\xC3\xBC.", 50000) + "com/");
  seeds.insert("https://" + repeat("a.", 100000) + "b/");
  seeds.insert("https://" + repeat("a", 5000) + "\xC3\xBC.x/");
  seeds.insert("https://x/" + repeat("%2e./", 20000) + "?" + repeat("q=%FF&", 10000));
  seeds.insert("sc://" + repeat("\xE4\xB8\xAD", 30000) + "/" + repeat("\t", 1000));
  seeds.insert("http://[" + repeat("1:", 20000) + "]/");
  seeds.insert("http://" + repeat("xn--tda.", 30000) + "\xC3\xA9/");
  // Code points newer than the IDNA library's tables: mapped, ignored, valid
  // through stand-ins, composed, in Punycode.
  seeds.insert(
      "https://xn--8h0f.\xF0\x96\xB5\x83\xF0\x96\xB5\xA7\xF0\x96\xB5\xA7\xE1\xB2\x89."
      "\xE1\xA0\x86"
      "a\xE2\x81\xA3"
      "b.\xF0\xB2\x8E\xAF\xF0\xAE\xAF\xB0/");
  const std::filesystem::path dir = argv[2];
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto& seed : seeds) {
    std::ofstream(dir / ("wpt-" + std::to_string(n++)), std::ios::binary) << seed;
  }
  std::cout << "wrote " << n << " seeds to " << dir << "\n";
  return 0;
}
