// Loading the web-platform-tests URL data (tests/data/wpt-url) and helpers
// shared by the data-driven URL tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorila::web::testing {

// Reads and parses tests/data/wpt-url/<name>. Lone UTF-16 surrogate escapes
// become U+FFFD first, as they do when a script hands such a string to the
// URL API; anything else that does not parse is a failure.
::testing::AssertionResult load_wpt_json(const std::string& name, nlohmann::json& out);

// A copy of `text` in a heap block of exactly its size, so that the address
// sanitizer reports any read past the end of the input.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text)
      : size_(text.size()), data_(std::make_unique<char[]>(text.size())) {
    if (size_ != 0) std::memcpy(data_.get(), text.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

// On Windows the UTS #46 step is the system's, which may lag or differ (no
// icu.dll under Wine, where IdnToAscii is transitional). Returns the reason
// when `input` is a known difference of that kind; nullptr elsewhere.
const char* windows_idna_skip_reason(std::string_view file, std::string_view input);

// Counts kept by each data-driven test, printed when it ends.
struct CaseCounts {
  int checked = 0;
  int skipped = 0;  // Windows only, see wpt_windows_skips.cpp
};
void report_counts(const std::string& file, const CaseCounts& counts);

}  // namespace quorila::web::testing
