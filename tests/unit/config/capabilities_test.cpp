#include "config/capabilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorila::config {
namespace {

std::string hyphenated(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

TEST(Capabilities, CatalogueHoldsElevenGroupsAndTheirPermissions) {
  const CapabilitySet set = make_capability_set();
  struct Expected {
    std::string key;
    std::size_t commands, permissions, default_members;
  };
  const std::vector<Expected> expected = {
      {"core", 0, 0, 9},           {"core:app", 18, 36, 8},
      {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},   {"core:path", 9, 18, 9},
      {"core:resources", 1, 2, 1}, {"core:tray", 16, 32, 16},
      {"core:webview", 18, 36, 4}, {"core:window", 79, 158, 28},
      {"opener", 3, 7, 3},
  };
  ASSERT_EQ(set.groups().size(), expected.size());
  auto it = set.groups().begin();
  for (const Expected& group : expected) {
    SCOPED_TRACE(group.key);
    EXPECT_EQ(it->first, group.key);  // ordered by key
    EXPECT_EQ(it->second.key, group.key);
    EXPECT_EQ(it->second.commands.size(), group.commands);
    EXPECT_EQ(it->second.permissions.size(), group.permissions);
    EXPECT_EQ(it->second.default_set.identifier, "default");
    EXPECT_EQ(it->second.default_set.description, "");
    EXPECT_EQ(it->second.default_set.members.size(), group.default_members);
    EXPECT_TRUE(it->second.sets.empty());
    EXPECT_EQ(catalogue_commands(group.key).size(), group.commands);
    ++it;
  }
  EXPECT_EQ(set.permission_count(), 351U);
  EXPECT_EQ(set.group(kAppAclKey), nullptr);
  EXPECT_FALSE(set.has_app_permissions());
}

TEST(Capabilities, EveryCommandHasItsAllowAndDenyPermission) {
  const CapabilitySet set = make_capability_set();
  for (const auto& [key, group] : set.groups()) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(std::is_sorted(group.commands.begin(), group.commands.end()) || key == "core:app");
    for (const std::string& command : group.commands) {
      const auto allow = group.permissions.find("allow-" + hyphenated(command));
      const auto deny = group.permissions.find("deny-" + hyphenated(command));
      ASSERT_NE(allow, group.permissions.end()) << command;
      ASSERT_NE(deny, group.permissions.end()) << command;
      EXPECT_EQ(allow->second.allowed_commands, std::vector<std::string>{command});
      EXPECT_TRUE(allow->second.denied_commands.empty());
      EXPECT_EQ(deny->second.denied_commands, std::vector<std::string>{command});
      EXPECT_TRUE(deny->second.allowed_commands.empty());
      EXPECT_FALSE(allow->second.scope_allowed || allow->second.scope_denied);
      EXPECT_FALSE(deny->second.scope_allowed || deny->second.scope_denied);
    }
    // Only allow-permissions of the group's own commands (or its scope
    // permission) are members of its default set.
    for (const std::string& member : group.default_set.members) {
      if (key == "core") continue;
      const auto permission = group.permissions.find(member);
      ASSERT_NE(permission, group.permissions.end()) << member;
      EXPECT_TRUE(member.starts_with("allow-")) << member;
    }
  }
  // The one command outside alphabetical order in "core:app" is the shell's
  // version, listed before "version".
  const auto& app = set.group("core:app")->commands;
  EXPECT_EQ(app[16], "shell_version");
  EXPECT_EQ(app[17], "version");
}

TEST(Capabilities, DefaultUrlsCarryTheirScope) {
  const CapabilitySet set = make_capability_set();
  const PermissionGroup* opener = set.group("opener");
  ASSERT_NE(opener, nullptr);
  const Permission& urls = opener->permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.scope_allowed.has_value());
  EXPECT_EQ(nlohmann::json(*urls.scope_allowed),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                                     {"url":"https://*"}])"));
  EXPECT_FALSE(urls.scope_denied.has_value());
}

TEST(Capabilities, DefaultSetsKeepTheirOrder) {
  const CapabilitySet set = make_capability_set();
  struct Case {
    std::string set;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {"core:default",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app:default",
       {"core:app:allow-version", "core:app:allow-name", "core:app:allow-shell-version",
        "core:app:allow-identifier", "core:app:allow-bundle-type",
        "core:app:allow-register-listener", "core:app:allow-remove-listener",
        "core:app:allow-supports-multiple-windows"}},
      {"core:event:default",
       {"core:event:allow-listen", "core:event:allow-unlisten", "core:event:allow-emit",
        "core:event:allow-emit-to"}},
      {"core:image:default",
       {"core:image:allow-new", "core:image:allow-from-bytes", "core:image:allow-from-path",
        "core:image:allow-rgba", "core:image:allow-size"}},
      {"core:resources:default", {"core:resources:allow-close"}},
      {"core:webview:default",
       {"core:webview:allow-get-all-webviews", "core:webview:allow-webview-position",
        "core:webview:allow-webview-size", "core:webview:allow-internal-toggle-devtools"}},
      {"opener:default",
       {"opener:allow-open-url", "opener:allow-reveal-item-in-dir", "opener:allow-default-urls"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    Result<std::vector<std::string>> members = set.expand_set(c.set);
    ASSERT_TRUE(members) << members.error().message;
    EXPECT_EQ(*members, c.members);
  }
  // The long sets: first and last members, and every member resolves.
  struct Ends {
    std::string set, first, last;
  };
  for (const Ends& e : std::vector<Ends>{
           {"core:menu:default", "allow-new", "allow-set-icon"},
           {"core:path:default", "allow-resolve-directory", "allow-is-absolute"},
           {"core:tray:default", "allow-new", "allow-set-icon-with-as-template"},
           {"core:window:default", "allow-get-all-windows", "allow-internal-toggle-maximize"},
       }) {
    const PermissionGroup* group = set.group(e.set.substr(0, e.set.rfind(':')));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->default_set.members.front(), e.first);
    EXPECT_EQ(group->default_set.members.back(), e.last);
  }
  // Each member of core:default is the default set of its own group.
  const Result<std::vector<std::string>> core = set.expand_set("core:default");
  ASSERT_TRUE(core);
  for (const std::string& member : *core) {
    Result<std::vector<std::string>> inner = set.expand_set(member);
    EXPECT_TRUE(inner) << member;
  }
  for (const std::string bad : {"core", "core:nothing", "nowhere:default", "core:app:extra"}) {
    EXPECT_FALSE(set.expand_set(bad)) << bad;
  }
}

TEST(Capabilities, GrantsNothingToAnyPage) {
  const CapabilitySet set = make_capability_set();
  const std::vector<GrantQuery> pages = {
      {"main", "main", OriginClass::Local, "quorila://localhost/"},
      {"main", "main", OriginClass::Local, "http://quorila.localhost/"},
      {"main", "main", OriginClass::Remote, "https://quorila.brisen.com/"},
  };
  for (const GrantQuery& page : pages) {
    for (const auto& [key, group] : set.groups()) {
      for (const std::string& command : group.commands) {
        EXPECT_TRUE(set.grants(key, command, page).empty()) << key << " " << command;
      }
    }
    // open_url, which opener:default would allow, and the application's own.
    EXPECT_TRUE(set.grants("opener", "open_url", page).empty());
    EXPECT_TRUE(set.grants(kAppAclKey, "anything", page).empty());
  }
}

TEST(Capabilities, GrantLookupMatchesConditionsAndDenialsWin) {
  Grant local_main{{"main"}, {}, true, {}, {}, {}};
  Grant remote_service{{"*"}, {}, false, {"https://service.test/*"}, {nlohmann::json(1)}, {}};
  Grant webview_only{{}, {"side"}, true, {}, {}, {}};
  GrantTables tables;
  tables.allowed["core:window"]["title"] = {local_main, remote_service, webview_only};
  tables.allowed["core:window"]["close"] = {remote_service};
  tables.denied["core:window"]["close"] = {
      Grant{{"main"}, {}, false, {"https://service.test/x*"}, {}, {}}};
  const CapabilitySet set(std::move(tables));

  struct Case {
    std::string command;
    GrantQuery query;
    std::size_t grants;
  };
  const std::vector<Case> cases = {
      {"title", {"main", "main", OriginClass::Local, "quorila://localhost/"}, 1},
      {"title", {"other", "main", OriginClass::Local, "quorila://localhost/"}, 0},
      {"title", {"other", "side", OriginClass::Local, "quorila://localhost/"}, 1},
      {"title", {"main", "main", OriginClass::Remote, "https://service.test/page"}, 1},
      {"title", {"main", "main", OriginClass::Remote, "https://elsewhere.test/"}, 0},
      {"close", {"main", "main", OriginClass::Remote, "https://service.test/a"}, 1},
      {"close", {"main", "main", OriginClass::Remote, "https://service.test/xyz"}, 0},  // denied
      {"close", {"side", "main", OriginClass::Remote, "https://service.test/xyz"}, 1},
      {"minimize", {"main", "main", OriginClass::Local, "quorila://localhost/"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + std::string(c.query.window_label) + " " +
                 std::string(c.query.page_url));
    EXPECT_EQ(set.grants("core:window", c.command, c.query).size(), c.grants);
  }
  EXPECT_TRUE(set.grants("core:app", "title", cases[0].query).empty());
}

TEST(Capabilities, PatternsMatchWholeTexts) {
  struct Case {
    std::string pattern, text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "mains", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*c", "abbbc", true},
      {"a*c", "abcd", false},
      {"*b*b*", "abab", true},
      {"*b*b*", "ab", false},
      {"", "", true},
      {"", "x", false},
      {"https://*", "https://x/", true},
      {"x**y", "xy", true},
      {"a*a*a*a*b", std::string(5000, 'a'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_pattern(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace quorila::config
