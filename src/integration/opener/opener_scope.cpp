#include "integration/opener/opener_scope.h"

#include <string>

namespace quorila::integration::opener {
namespace {

// Matches one bracket expression starting at pattern[at] ('[') against c.
// Returns the position after it, or npos when the bracket is not closed
// (the "[" then stands for itself).
std::size_t match_set(std::string_view pattern, std::size_t at, char c, bool& matched) {
  std::size_t i = at + 1;
  const bool negated = i < pattern.size() && pattern[i] == '!';
  if (negated) ++i;
  bool found = false;
  bool first = true;
  for (; i < pattern.size() && (first || pattern[i] != ']'); ++i, first = false) {
    const char lo = pattern[i];
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      if (lo <= c && c <= pattern[i + 2]) found = true;
      i += 2;
    } else if (lo == c) {
      found = true;
    }
  }
  if (i >= pattern.size()) return std::string_view::npos;
  matched = found != negated;
  return i + 1;
}

bool matches_entry(const nlohmann::json& entry, const char* kind, std::string_view target,
                   std::optional<std::string_view> app) {
  if (!entry.is_object()) return false;
  const auto pattern = entry.find(kind);
  if (pattern == entry.end() || !pattern->is_string()) return false;
  return wildcard_match(pattern->get_ref<const std::string&>(), target) &&
         app_rule_matches(entry, app);
}

Result<void> check(const char* kind, std::string_view target, std::optional<std::string_view> app,
                   const std::vector<nlohmann::json>& allowed,
                   const std::vector<nlohmann::json>& denied) {
  auto refuse = [&] {
    std::string text = "Not allowed to open " + std::string(kind) + " " + std::string(target);
    if (app) text += " with " + std::string(*app);
    return make_error(std::move(text));
  };
  for (const auto& entry : denied) {
    if (matches_entry(entry, kind, target, app)) return refuse();
  }
  for (const auto& entry : allowed) {
    if (matches_entry(entry, kind, target, app)) return {};
  }
  return refuse();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-tracking point: the last "*" seen.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star = p++;
        resume = t;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      if (c == '[') {
        bool matched = false;
        const std::size_t next = match_set(pattern, p, text[t], matched);
        if (next != std::string_view::npos) {
          if (matched) {
            p = next;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else if (c == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    t = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool app_rule_matches(const nlohmann::json& entry, std::optional<std::string_view> app) {
  const auto rule = entry.find("app");
  if (rule == entry.end() || rule->is_null()) return !app;  // default: no application
  if (rule->is_boolean()) return rule->get<bool>();
  if (rule->is_string()) return app && *app == rule->get_ref<const std::string&>();
  return false;
}

Result<void> check_url(std::string_view url, std::optional<std::string_view> app,
                       const std::vector<nlohmann::json>& allowed,
                       const std::vector<nlohmann::json>& denied) {
  return check("url", url, app, allowed, denied);
}

Result<void> check_path(std::string_view path, std::optional<std::string_view> app,
                        const std::vector<nlohmann::json>& allowed,
                        const std::vector<nlohmann::json>& denied) {
  return check("path", path, app, allowed, denied);
}

}  // namespace quorila::integration::opener
