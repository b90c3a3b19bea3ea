// The link opener's scope rules: which addresses and files a page that was
// granted the opener's commands may open, and with which application.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorila::integration::opener {

// A wildcard pattern against the whole text, as it stands: "*" any run of
// characters ("/" included), "?" one character, "[set]" one character of
// the set ("[!set]" one not in it, "a-z" ranges), anything else itself.
// Case-sensitive. Linear in the text for patterns with one "*" run; never
// worse than pattern × text.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Whether a scope entry's application rule ("app" absent, true/false, or a
// name) lets a request name `app` (none: nullopt).
bool app_rule_matches(const nlohmann::json& entry, std::optional<std::string_view> app);

// Denied entries first, then allowed ones; entries are JSON objects with a
// "url" (or "path") pattern and an optional "app" rule, and entries of the
// other kind never match. Errors: "Not allowed to open url <url>[ with
// <app>]", and the same with "path".
Result<void> check_url(std::string_view url, std::optional<std::string_view> app,
                       const std::vector<nlohmann::json>& allowed,
                       const std::vector<nlohmann::json>& denied);
Result<void> check_path(std::string_view path, std::optional<std::string_view> app,
                        const std::vector<nlohmann::json>& allowed,
                        const std::vector<nlohmann::json>& denied);

}  // namespace quorila::integration::opener
