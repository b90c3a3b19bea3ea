// The permission catalogue and the grant tables that decide which host
// commands a page may request. The compiled-in grant tables are empty: no
// page, local or remote, can drive the host.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorila::config {

// The key under which commands of the application itself (rather than of a
// plugin group) would have their permissions. The catalogue has no such group.
inline constexpr std::string_view kAppAclKey = "__app-acl__";

// One permission: "allow-" or "deny-" plus a command name with hyphens for
// underscores, allowing or denying exactly that command; "allow-default-urls"
// of "opener" only carries a URL scope.
struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
};

// Members are bare ("allow-version": a permission or set of the same group)
// or qualified ("core:path:default": group key and set identifier).
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionGroup {
  std::string key;
  std::vector<std::string> commands;  // in catalogue order
  PermissionSet default_set;          // identifier "default"
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;  // further sets
};

// Whether the requesting page is one of the program's own pages.
enum class OriginClass { Local, Remote };

struct GrantQuery {
  std::string_view window_label;
  std::string_view webview_label;
  OriginClass origin = OriginClass::Remote;
  std::string_view page_url;
};

// An allowance or a denial of one command. It applies to a request when the
// window label matches one of `windows` or the web view label one of
// `webviews` (patterns where "*" stands for any run of characters), and the
// page is local with `local` set, or remote with an address that matches one
// of `remote_urls`.
struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<nlohmann::json> scope_allowed;
  std::vector<nlohmann::json> scope_denied;
};

// Grants per permission group key (or kAppAclKey) and command name.
struct GrantTables {
  using ByCommand = std::map<std::string, std::vector<Grant>, std::less<>>;
  std::map<std::string, ByCommand, std::less<>> allowed;
  std::map<std::string, ByCommand, std::less<>> denied;
};

// "*" matches any run of characters (also none); everything else matches
// itself. Linear in practice, O(pattern × text) at worst.
bool matches_pattern(std::string_view pattern, std::string_view text);

// The catalogue's command names of a permission group, in catalogue order;
// empty for an unknown key.
std::span<const std::string_view> catalogue_commands(std::string_view group_key);

class CapabilitySet {
 public:
  // The full catalogue with the given grant tables. The program's own set
  // (make_capability_set) has none; tests build their own.
  CapabilitySet();
  explicit CapabilitySet(GrantTables grants);
  CapabilitySet(CapabilitySet&& other) noexcept;
  CapabilitySet& operator=(CapabilitySet&& other) noexcept;
  CapabilitySet(const CapabilitySet&) = delete;
  CapabilitySet& operator=(const CapabilitySet&) = delete;
  ~CapabilitySet();

  // The catalogue, by group key.
  const std::map<std::string, PermissionGroup, std::less<>>& groups() const;
  const PermissionGroup* group(std::string_view key) const;
  std::size_t permission_count() const;

  // The members of a set named "<group key>:<set identifier>" (for example
  // "core:default" or "core:window:default"), each qualified with its group
  // key when it is bare, in stored order.
  Result<std::vector<std::string>> expand_set(std::string_view qualified_set) const;

  // False: the application has no permissions of its own (no kAppAclKey group).
  bool has_app_permissions() const;

  // The allowances of `command` in group `group_key_or_app` that match the
  // query, or none when a denial matches it (denials are looked at first).
  std::vector<Grant> grants(std::string_view group_key_or_app, std::string_view command,
                            const GrantQuery& query) const;

 private:
  struct Data;
  std::unique_ptr<Data> data_;
  mutable std::unique_ptr<std::mutex> mutex_;
};

CapabilitySet make_capability_set();

}  // namespace quorila::config
