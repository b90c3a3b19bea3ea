// Semantic version numbers ("MAJOR.MINOR.PATCH[-PRE][+BUILD]").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorila::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // empty when absent
  std::string build_metadata;  // empty when absent

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses a version in the strict semantic-versioning grammar: three numeric
// parts without leading zeros, then optional dot-separated pre-release
// identifiers after "-" and build identifiers after "+".
Result<SemVer> parse_semver(std::string_view text);

}  // namespace quorila::config
