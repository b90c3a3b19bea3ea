#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "integration/bridge/command_bridge.h"
#include "integration/opener/opener_group.h"
#include "integration/opener/opener_scope.h"

namespace quorila::integration::opener {
namespace {

using nlohmann::json;

TEST(OpenerScope, WildcardPatternsMatchTheWholeTextAsSent) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"https://*", "https://example.org/a/b?q=1#f", true},
      {"https://*", "HTTPS://example.org/", false},  // case-sensitive, no parsing
      {"https://*", "https:/", false},
      {"https://*", "https://", true},
      {"mailto:*", "mailto:a@example.org", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*.pdf", "/home/u/.x/report.pdf", true},  // "/" and "." play no role
      {"*.pdf", "/home/u/report.pdfx", false},
      {"file[0-9].txt", "file7.txt", true},
      {"file[0-9].txt", "filex.txt", false},
      {"file[!0-9].txt", "filex.txt", true},
      {"file[!0-9].txt", "file7.txt", false},
      {"[]x]", "]", true},
      {"a[bc", "a[bc", true},  // an open bracket stands for itself
      {"*a*b*c", "xxaxxbxxcxx", false},
      {"*a*b*c", "xxaxxbxxc", true},
      {"**", "anything", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(OpenerScope, DefaultUrlsWithEachApplicationRule) {
  const std::vector<json> defaults = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  const struct {
    std::vector<json> allowed;
    std::vector<json> denied;
    const char* url;
    std::optional<std::string_view> app;
    const char* error;  // null: allowed
  } cases[] = {
      {defaults, {}, "https://example.org/a?b=1", std::nullopt, nullptr},
      {defaults, {}, "mailto:a@example.org", std::nullopt, nullptr},
      {defaults,
       {},
       "ftp://example.org/",
       std::nullopt,
       "Not allowed to open url ftp://example.org/"},
      {defaults,
       {},
       "file:///etc/passwd",
       std::nullopt,
       "Not allowed to open url file:///etc/passwd"},
      {defaults,
       {},
       "HTTPS://example.org/",
       std::nullopt,
       "Not allowed to open url HTTPS://example.org/"},
      {defaults,
       {},
       "https://example.org/",
       "inAppBrowser",
       "Not allowed to open url https://example.org/ with inAppBrowser"},
      {{{{"url", "https://*"}, {"app", true}}}, {}, "https://x/", "firefox", nullptr},
      {{{{"url", "https://*"}, {"app", true}}}, {}, "https://x/", std::nullopt, nullptr},
      {{{{"url", "https://*"}, {"app", false}}},
       {},
       "https://x/",
       std::nullopt,
       "Not allowed to open url https://x/"},
      {{{{"url", "https://*"}, {"app", "firefox"}}}, {}, "https://x/", "firefox", nullptr},
      {{{{"url", "https://*"}, {"app", "firefox"}}},
       {},
       "https://x/",
       "Firefox",
       "Not allowed to open url https://x/ with Firefox"},
      {{{{"url", "https://*"}, {"app", "firefox"}}},
       {},
       "https://x/",
       std::nullopt,
       "Not allowed to open url https://x/"},
      {defaults,
       {{{"url", "https://bad.example/*"}}},
       "https://bad.example/x",
       std::nullopt,
       "Not allowed to open url https://bad.example/x"},
      {{{{"path", "*"}}}, {}, "https://x/", std::nullopt, "Not allowed to open url https://x/"},
      // Entries that are not objects, or whose pattern is not text, allow
      // nothing.
      {{json("https://*"), json::array({"https://*"})},
       {},
       "https://x/",
       std::nullopt,
       "Not allowed to open url https://x/"},
      {{{{"url", 5}}}, {}, "https://x/", std::nullopt, "Not allowed to open url https://x/"},
  };
  for (const auto& c : cases) {
    auto checked = check_url(c.url, c.app, c.allowed, c.denied);
    if (c.error) {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error().message, c.error);
    } else {
      EXPECT_TRUE(checked) << c.url << ": " << (checked ? "" : checked.error().message);
    }
  }
  EXPECT_EQ(check_path("/tmp/x", std::nullopt, {}, {}).error().message,
            "Not allowed to open path /tmp/x");
  EXPECT_TRUE(check_path("/tmp/x", std::nullopt, {{{"path", "/tmp/*"}}}, {}));
}

// The commands through the bridge, with a grant the test makes: the
// program's own tables grant none of them.
class OpenerCommands : public ::testing::Test {
 protected:
  OpenerCommands() : bridge_(capabilities_, key(), assets::LocalOrigin::custom_scheme(), {}) {
    Effects effects;
    effects.open = [this](const std::string& target,
                          std::optional<std::string> app) -> Result<void> {
      opened_.push_back(target + (app ? " with " + *app : ""));
      return {};
    };
    effects.show_items = [this](const std::string& folder, const std::vector<std::string>& items) {
      shown_.push_back({folder, items});
      return Result<void>{};
    };
    effects.run_task = [](std::function<void()> task) { task(); };
    bridge_.register_group(make_opener_group(std::move(effects)));
  }

  static bridge::InvokeKey key() {
    return bridge::InvokeKey::from_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  }

  static config::CapabilitySet granted() {
    const std::vector<json> defaults = {{{"url", "mailto:*"}},
                                        {{"url", "tel:*"}},
                                        {{"url", "http://*"}},
                                        {{"url", "https://*"}},
                                        {{"url", "https://apps.example/*"}, {"app", true}},
                                        {{"path", "/srv/apps/*"}, {"app", true}}};
    config::GrantTables tables;
    const config::Grant grant{{"main"}, {}, true, {"https://*"}, defaults, {}};
    for (const char* command : {"open_url", "open_path", "reveal_item_in_dir", "open_nothing"}) {
      tables.allowed["opener"][command] = {grant};
    }
    return config::CapabilitySet(std::move(tables));
  }

  std::string run(const char* command, json args) {
    bridge::CommandRequest request;
    request.command = std::string("plugin:opener|") + command;
    request.page_url = "https://quorila.brisen.com/";
    request.body = std::move(args);
    request.key = key().text();
    std::string out = "(no answer)";
    bridge_.dispatch(std::move(request), [&](bridge::CommandAnswer answer) {
      const json& value = std::get<json>(answer.value);
      out = answer.ok ? "ok " + value.dump() : value.get<std::string>();
    });
    return out;
  }

  config::CapabilitySet capabilities_ = granted();
  bridge::CommandBridge bridge_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, std::vector<std::string>>> shown_;
};

TEST_F(OpenerCommands, OpenUrlChecksItsArgumentsAndScope) {
  EXPECT_EQ(run("open_url", {{"url", "https://example.org/a?b=1"}}), "ok null");
  EXPECT_EQ(run("open_url", {{"url", "ftp://example.org/"}}),
            "Not allowed to open url ftp://example.org/");
  EXPECT_EQ(run("open_url", {{"url", "https://example.org/"}, {"with", "inAppBrowser"}}),
            "Not allowed to open url https://example.org/ with inAppBrowser");
  EXPECT_EQ(run("open_url", json::object()),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  EXPECT_EQ(run("open_url", {{"url", 7}}).rfind("invalid args `url` for command `open_url`: ", 0),
            0u);
  EXPECT_EQ(run("open_path", {{"path", "/etc/passwd"}}), "Not allowed to open path /etc/passwd");
  EXPECT_EQ(run("open_nothing", json::object()), "Command open_nothing not found");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/a?b=1"});
}

// The application a page names goes with the target, except the in-app
// browser for an address: this program's own window, so the default handler
// opens it instead. A file has no such exception.
TEST_F(OpenerCommands, OpenWithTheApplicationAsked) {
  const struct {
    const char* command;
    json args;
    const char* opened;
  } cases[] = {
      {"open_url",
       {{"url", "https://apps.example/a"}, {"with", "firefox"}},
       "https://apps.example/a with firefox"},
      {"open_url",
       {{"url", "https://apps.example/b"}, {"with", "inAppBrowser"}},
       "https://apps.example/b"},
      {"open_url", {{"url", "https://apps.example/c"}}, "https://apps.example/c"},
      {"open_path",
       {{"path", "/srv/apps/d"}, {"with", "inAppBrowser"}},
       "/srv/apps/d with inAppBrowser"},
      {"open_path", {{"path", "/srv/apps/e"}, {"with", "gimp"}}, "/srv/apps/e with gimp"},
  };
  for (const auto& c : cases) {
    opened_.clear();
    EXPECT_EQ(run(c.command, c.args), "ok null") << c.opened;
    EXPECT_EQ(opened_, std::vector<std::string>{c.opened});
  }
}

TEST_F(OpenerCommands, RevealGroupsItemsByFolder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "quorila-reveal-test";
  fs::create_directories(dir / "sub");
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) std::ofstream(dir / name) << "x";
  const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string(),
                    c = (dir / "sub" / "c.txt").string();
  EXPECT_EQ(run("reveal_item_in_dir", {{"paths", {a, c, b}}}), "ok null");
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].first, dir.string());
  EXPECT_EQ(shown_[0].second, (std::vector<std::string>{a, b}));
  EXPECT_EQ(shown_[1].second, std::vector<std::string>{c});
  EXPECT_EQ(run("reveal_item_in_dir", {{"paths", {a, (dir / "missing").string()}}}),
            "path doesn't exist");
  EXPECT_EQ(run("reveal_item_in_dir", {{"paths", {""}}}), "cannot make an empty path absolute");
  EXPECT_EQ(run("reveal_item_in_dir", {{"paths", {fs::path("/").string()}}}),
            "Path doesn't have a parent: " + fs::path("/").string());
  EXPECT_EQ(run("reveal_item_in_dir", {{"paths", "x"}}).rfind("invalid args `paths`", 0), 0u);
  EXPECT_EQ(shown_.size(), 2u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorila::integration::opener
