// Writes every input (and base) of urltestdata.json to its own file, as a
// seed corpus for url_fuzz: url_fuzz_seeds <urltestdata.json> <out-dir>.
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
  const std::filesystem::path dir = argv[2];
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto& seed : seeds) {
    std::ofstream(dir / ("wpt-" + std::to_string(n++)), std::ios::binary) << seed;
  }
  std::cout << "wrote " << n << " seeds to " << dir << "\n";
  return 0;
}
