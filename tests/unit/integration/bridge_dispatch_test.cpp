#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/bridge/command_bridge.h"
#include "integration/bridge/core_groups.h"

namespace quorila::integration::bridge {
namespace {

using nlohmann::json;

constexpr std::array<std::uint8_t, InvokeKey::kBytes> kKeyBytes = {
    0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 1, 2, 3, 4, 5, 6, 7, 8};

const std::string kLocal = "quorila://localhost";
const std::string kRemote = "https://quorila.brisen.com";

// A plugin group of the tests: reads arguments, answers bytes, reports its
// grants, or keeps its answer for later.
class TestGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "test"; }
  bool handle(std::string_view command, CommandRequest& request, std::vector<config::Grant> grants,
              Answer& answer) override {
    if (command == "echo") {
      Result<std::string> text = argument<std::string>(request, command, "text");
      answer(text ? CommandAnswer::success(*text) : CommandAnswer::failure(text.error().message));
    } else if (command == "count") {
      Result<std::uint32_t> n = argument<std::uint32_t>(request, command, "n");
      answer(n ? CommandAnswer::success(*n) : CommandAnswer::failure(n.error().message));
    } else if (command == "maybe") {
      Result<std::optional<bool>> flag = argument<std::optional<bool>>(request, command, "flag");
      answer(!flag   ? CommandAnswer::failure(flag.error().message)
             : *flag ? CommandAnswer::success(**flag)
                     : CommandAnswer::success(nullptr));
    } else if (command == "i32") {
      answer_integer<std::int32_t>(request, command, answer);
    } else if (command == "i64") {
      answer_integer<std::int64_t>(request, command, answer);
    } else if (command == "u32") {
      answer_integer<std::uint32_t>(request, command, answer);
    } else if (command == "u64") {
      answer_integer<std::uint64_t>(request, command, answer);
    } else if (command == "raw") {
      answer(CommandAnswer::bytes({1, 2, 3}));
    } else if (command == "grants") {
      answer(CommandAnswer::success(grants.size()));
    } else if (command == "later") {
      kept = std::move(answer);
    } else {
      return false;
    }
    return true;
  }
  Answer kept;

 private:
  template <typename Int>
  static void answer_integer(const CommandRequest& request, std::string_view command,
                             Answer& answer) {
    Result<Int> n = argument<Int>(request, command, "n");
    answer(n ? CommandAnswer::success(*n) : CommandAnswer::failure(n.error().message));
  }
};

config::CapabilitySet granted_set() {
  const config::Grant everyone{{"*"}, {}, true, {"*"}, {}, {}};
  config::GrantTables tables;
  for (const char* command : {"", "no_such", "start_dragging"}) {
    tables.allowed["core:window"][command] = {everyone};
  }
  tables.allowed["nope"]["x"] = {everyone};
  for (const char* command : {"echo", "count", "maybe", "raw", "grants", "later", "missing", "i32",
                              "i64", "u32", "u64"}) {
    tables.allowed["test"][command] = {everyone};
  }
  tables.allowed["test"]["grants"].push_back(everyone);
  tables.denied["test"]["echo"] = {
      config::Grant{{"*"}, {}, false, {"https://denied.test/*"}, {}, {}}};
  tables.allowed[std::string(config::kAppAclKey)]["my_command"] = {everyone};
  tables.allowed[std::string(kBridgeGroup)]["other"] = {everyone};
  return config::CapabilitySet(std::move(tables));
}

class Harness {
 public:
  explicit Harness(const config::CapabilitySet& capabilities,
                   assets::LocalOrigin origin = assets::LocalOrigin::custom_scheme())
      : bridge(capabilities, InvokeKey::from_bytes(kKeyBytes), std::move(origin),
               [this](const std::string& line) { log.push_back(line); }) {
    auto owned = std::make_unique<TestGroup>();
    group = owned.get();
    bridge.register_group(std::move(owned));
  }

  std::optional<CommandAnswer> run(CommandRequest request) {
    std::optional<CommandAnswer> out;
    int calls = 0;
    bridge.dispatch(std::move(request), [&](CommandAnswer answer) {
      ++calls;
      out = std::move(answer);
    });
    EXPECT_LE(calls, 1);
    return out;
  }

  std::vector<std::string> log;
  CommandBridge bridge;
  TestGroup* group = nullptr;
};

CommandRequest request(std::string command, std::string page, json body = json::object()) {
  CommandRequest r;
  r.command = std::move(command);
  r.page_url = std::move(page);
  r.body = std::move(body);
  r.key = InvokeKey::from_bytes(kKeyBytes).text();
  return r;
}

std::string acl(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

TEST(CommandBridge, AnswersRequestsAsTheTablesSay) {
  const config::CapabilitySet product = config::make_capability_set();
  const config::CapabilitySet granted = granted_set();
  struct Case {
    std::string what;
    bool with_grants;
    std::string command;
    std::string page;
    json body;
    bool ok;
    json value;
  };
  const std::vector<Case> cases = {
      // The compiled-in tables: every group command is refused.
      {"opener from the local page",
       false,
       "plugin:opener|open_url",
       kLocal,
       {{"url", "https://example.org/"}},
       false,
       acl("plugin:opener|open_url")},
      {"opener from the service", false, "plugin:opener|open_url", kRemote, json::object(), false,
       acl("plugin:opener|open_url")},
      {"drag from the service", false, "plugin:window|start_dragging", kRemote, json::object(),
       false, acl("plugin:window|start_dragging")},
      {"maximize from the local page", false, "plugin:window|internal_toggle_maximize", kLocal,
       json::object(), false, acl("plugin:window|internal_toggle_maximize")},
      {"no bar", false, "plugin:x", kLocal, json::object(), false, acl("plugin:x")},
      {"unknown plugin", false, "plugin:nope|x", kRemote, json::object(), false,
       acl("plugin:nope|x")},
      {"bridge group, not fetch", false, "plugin:__quorila-bridge|other", kLocal, json::object(),
       false, acl("plugin:__quorila-bridge|other")},
      {"bare prefix", false, "plugin:", kLocal, json::object(), false, acl("plugin:")},
      {"fetch with more after a bar", false, std::string(kFetchCommand) + "|x", kRemote,
       json::object(), false, acl(std::string(kFetchCommand) + "|x")},
      // Application commands: not found locally, refused remotely.
      {"app command, local", false, "my_command", kLocal, json::object(), false,
       "Command my_command not found"},
      {"app command, local with port", false, "my_command", "quorila://localhost:8080",
       json::object(), false, "Command my_command not found"},
      {"app command, remote", false, "my_command", kRemote, json::object(), false,
       acl("my_command")},
      {"app command, unparsable page", false, "my_command", "", json::object(), false,
       acl("my_command")},
      {"empty name, local", false, "", kLocal, json::object(), false, "Command  not found"},
      {"prefix without colon", false, "plugin", kRemote, json::object(), false, acl("plugin")},
      // The fetch command passes the check from any page.
      {"fetch, local", false, std::string(kFetchCommand), kLocal, json::object(), false,
       "missing Quorila-Channel-Id header"},
      {"fetch, remote", false, std::string(kFetchCommand), kRemote, json::object(), false,
       "missing Quorila-Channel-Id header"},
      // Grants built by the test reach the routing.
      {"granted unknown plugin", true, "plugin:nope|x", kRemote, json::object(), false,
       "plugin nope not found"},
      {"granted empty command", true, "plugin:window", kLocal, json::object(), false,
       "Command  not found"},
      {"granted unknown command", true, "plugin:window|no_such", kRemote, json::object(), false,
       "Command no_such not found"},
      {"granted core command", true, "plugin:window|start_dragging", kRemote, json::object(), false,
       "Command start_dragging is not available"},
      {"granted app command, remote", true, "my_command", kRemote, json::object(), false,
       "Command my_command not found"},
      {"not granted command", true, "plugin:window|close", kLocal, json::object(), false,
       acl("plugin:window|close")},
      {"denied for that page",
       true,
       "plugin:test|echo",
       "https://denied.test/a",
       {{"text", "hi"}},
       false,
       acl("plugin:test|echo")},
      {"echo", true, "plugin:test|echo", kRemote, {{"text", "hi"}}, true, "hi"},
      {"name after a second bar",
       true,
       "plugin:test|echo|more",
       kRemote,
       {{"text", "hi"}},
       true,
       "hi"},
      {"grants go with the request", true, "plugin:test|grants", kLocal, json::object(), true, 2},
      {"missing argument", true, "plugin:test|echo", kLocal, json::object(), false,
       "invalid args `text` for command `echo`: command echo missing required key text"},
      {"arguments not an object", true, "plugin:test|echo", kLocal, json::array({"hi"}), false,
       "invalid args `text` for command `echo`: command echo missing required key text"},
      {"argument of the wrong type",
       true,
       "plugin:test|echo",
       kLocal,
       {{"text", 5}},
       false,
       "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string"},
      {"argument out of range",
       true,
       "plugin:test|count",
       kLocal,
       {{"n", -1}},
       false,
       "invalid args `n` for command `count`: invalid value: integer `-1`, expected u32"},
      {"argument too large",
       true,
       "plugin:test|count",
       kLocal,
       {{"n", 4294967296}},
       false,
       "invalid args `n` for command `count`: invalid value: integer `4294967296`, expected u32"},
      {"argument a float",
       true,
       "plugin:test|count",
       kLocal,
       {{"n", 1.5}},
       false,
       "invalid args `n` for command `count`: invalid type: floating point `1.5`, expected u32"},
      {"integer argument",
       true,
       "plugin:test|count",
       kLocal,
       {{"n", 4294967295}},
       true,
       4294967295},
      {"optional argument absent", true, "plugin:test|maybe", kLocal, json::object(), true,
       nullptr},
      {"optional argument null",
       true,
       "plugin:test|maybe",
       kLocal,
       {{"flag", nullptr}},
       true,
       nullptr},
      {"optional argument given", true, "plugin:test|maybe", kLocal, {{"flag", true}}, true, true},
      {"optional argument of the wrong type",
       true,
       "plugin:test|maybe",
       kLocal,
       {{"flag", "yes"}},
       false,
       "invalid args `flag` for command `maybe`: invalid type: string \"yes\", expected a boolean"},
      {"group without the command", true, "plugin:test|missing", kLocal, json::object(), false,
       "Command missing not found"},
      // The bridge's own group answers fetch alone, granted or not.
      {"granted bridge group, not fetch", true, "plugin:__quorila-bridge|other", kLocal,
       json::object(), false, "Command other not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.with_grants ? granted : product);
    std::optional<CommandAnswer> answer = h.run(request(c.command, c.page, c.body));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    ASSERT_TRUE(std::holds_alternative<json>(answer->value));
    EXPECT_EQ(std::get<json>(answer->value), c.value);
    EXPECT_TRUE(h.log.empty());
  }
}

// Integer arguments at the ends of their types, and one past them; the host
// may give a value that is not negative as a signed integer.
TEST(CommandBridge, IntegerArgumentsAtTheEndsOfTheirTypes) {
  const config::CapabilitySet granted = granted_set();
  constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
  constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string command;
    json n;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"i32", i32_min, true},
      {"i32", i32_max, true},
      {"i32", std::int64_t{i32_min} - 1, false},
      {"i32", std::int64_t{i32_max} + 1, false},
      {"i32", std::uint64_t{i32_max} + 1, false},
      {"i64", i64_min, true},
      {"i64", i64_max, true},
      {"i64", std::uint64_t{i64_max}, true},
      {"i64", std::uint64_t{i64_max} + 1, false},
      {"u32", 0, true},
      {"u32", u32_max, true},
      {"u32", std::int64_t{u32_max}, true},
      {"u32", std::uint64_t{u32_max} + 1, false},
      {"u32", std::int64_t{u32_max} + 1, false},
      {"u32", -1, false},
      {"u64", 0, true},
      {"u64", u64_max, true},
      {"u64", i64_max, true},
      {"u64", -1, false},
      {"u64", i64_min, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.n.dump());
    Harness h(granted);
    std::optional<CommandAnswer> answer =
        h.run(request("plugin:test|" + c.command, kLocal, {{"n", c.n}}));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    ASSERT_TRUE(std::holds_alternative<json>(answer->value));
    const json& value = std::get<json>(answer->value);
    if (c.ok) {
      EXPECT_EQ(value.dump(), c.n.dump());
    } else {
      EXPECT_EQ(value, "invalid args `n` for command `" + c.command +
                           "`: invalid value: integer `" + c.n.dump() + "`, expected " + c.command);
    }
  }
}

TEST(CommandBridge, RefusesEveryCoreAndOpenerCommandToEveryPage) {
  const config::CapabilitySet product = config::make_capability_set();
  Harness h(product);
  std::size_t checked = 0;
  for (std::string_view group : {"window", "webview", "app", "event", "path", "menu", "tray",
                                 "image", "resources", "opener"}) {
    for (std::string_view command : config::catalogue_commands(permission_group_key(group))) {
      const std::string name = "plugin:" + std::string(group) + "|" + std::string(command);
      for (const std::string& page :
           {kLocal, kRemote, std::string("http://quorila.localhost"), std::string("null")}) {
        std::optional<CommandAnswer> answer = h.run(request(name, page));
        ASSERT_TRUE(answer.has_value()) << name;
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(std::get<json>(answer->value), acl(name)) << page;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 4U * (351U - 1U) / 2U);
}

TEST(CommandBridge, CoreGroupsKnowTheirCatalogueCommands) {
  for (const std::unique_ptr<CommandGroup>& group : make_core_groups()) {
    const auto commands = config::catalogue_commands(permission_group_key(group->name()));
    ASSERT_FALSE(commands.empty()) << group->name();
    for (std::string_view command : commands) {
      CommandRequest r;
      std::optional<CommandAnswer> out;
      Answer answer = [&](CommandAnswer a) { out = std::move(a); };
      EXPECT_TRUE(group->handle(command, r, {}, answer)) << command;
      ASSERT_TRUE(out.has_value());
      EXPECT_FALSE(out->ok);
    }
    CommandRequest r;
    Answer answer = [](CommandAnswer) { ADD_FAILURE() << "answered an unknown command"; };
    EXPECT_FALSE(group->handle("open_url", r, {}, answer)) << group->name();
  }
}

TEST(CommandBridge, DropsRequestsWithAnotherKeyWithoutAnswer) {
  const config::CapabilitySet product = config::make_capability_set();
  const config::CapabilitySet granted = granted_set();
  const std::string key = InvokeKey::from_bytes(kKeyBytes).text();
  std::string near = key;
  near[7] = near[7] == 'a' ? 'b' : 'a';
  for (const config::CapabilitySet* set : {&product, &granted}) {
    for (const std::string& wrong : {std::string(), near, key + "x", key.substr(1)}) {
      for (const std::string& command :
           {std::string("plugin:opener|open_url"), std::string("my_command"),
            std::string(kFetchCommand), std::string("plugin:test|echo")}) {
        Harness h(*set);
        CommandRequest r = request(command, kLocal, {{"text", "hi"}});
        r.key = wrong;
        EXPECT_FALSE(h.run(std::move(r)).has_value()) << command;
        ASSERT_EQ(h.log.size(), 1U);
        EXPECT_EQ(h.log[0].find(key), std::string::npos);
        EXPECT_EQ(h.log[0].find('\n'), std::string::npos);
        if (!wrong.empty()) {
          EXPECT_EQ(h.log[0].find(wrong), std::string::npos);
        }
      }
    }
  }
}

TEST(CommandBridge, AnswersOnceFromAnyThread) {
  const config::CapabilitySet granted = granted_set();
  Harness h(granted);
  std::vector<CommandAnswer> answers;
  std::mutex mutex;
  h.bridge.dispatch(request("plugin:test|later", kLocal), [&](CommandAnswer a) {
    const std::lock_guard lock(mutex);
    answers.push_back(std::move(a));
  });
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(h.group->kept);
  std::thread first([&] { h.group->kept(CommandAnswer::success("late")); });
  std::thread second([&] { h.group->kept(CommandAnswer::success("again")); });
  first.join();
  second.join();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_TRUE(answers[0].ok);
}

TEST(CommandBridge, GroupNamesAreRegisteredOnce) {
  const config::CapabilitySet product = config::make_capability_set();
  Harness h(product);
  class Named final : public CommandGroup {
   public:
    explicit Named(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }
    bool handle(std::string_view, CommandRequest&, std::vector<config::Grant>, Answer&) override {
      return false;
    }

   private:
    std::string_view name_;
  };
  for (std::string_view taken : kCoreGroups) {
    EXPECT_FALSE(h.bridge.register_group(std::make_unique<Named>(taken))) << taken;
  }
  EXPECT_FALSE(h.bridge.register_group(std::make_unique<Named>(kBridgeGroup)));
  EXPECT_FALSE(h.bridge.register_group(std::make_unique<Named>("test")));
  EXPECT_TRUE(h.bridge.register_group(std::make_unique<Named>("opener")));
}

TEST(CommandBridge, ClassifiesPagesAsLocalOrRemote) {
  const assets::LocalOrigin own = assets::LocalOrigin::custom_scheme();
  const assets::LocalOrigin win = assets::LocalOrigin::windows(false);
  const assets::LocalOrigin wins = assets::LocalOrigin::windows(true);
  const std::vector<std::string> schemes = {"assets", "quorila"};
  struct Case {
    const assets::LocalOrigin& origin;
    std::string url;
    bool local;
  };
  const std::vector<Case> cases = {
      {own, "quorila://localhost", true},
      {own, "quorila://localhost/", true},
      {own, "quorila://localhost:8080/page?q#f", true},
      {own, "quorila://localhostx", false},
      {own, "quorila://other", false},
      {own, "https://localhost", false},
      {own, "http://quorila.localhost", false},
      {own, "quorila://assets.localhost", true},    // a registered custom scheme
      {own, "quorila://quorila.localhost", false},  // the local origin's own label
      {own, "quorila://unknown.localhost", false},
      {win, "http://quorila.localhost", true},
      {win, "http://quorila.localhost/", true},
      {win, "http://QUORILA.localhost:8080/x", true},
      {win, "https://quorila.localhost", false},
      {win, "http://quorila.localhost.evil.test", false},
      {win, "http://ipc.localhost", false},
      {win, "http://assets.localhost/file", true},
      {win, "http://a.assets.localhost", false},
      {win, "http://.localhost", false},
      {win, "https://quorila.brisen.com/", false},
      {wins, "https://quorila.localhost", true},
      {wins, "http://quorila.localhost", false},
      {win, "null", false},
      {win, "", false},
      {win, "not a url", false},
  };
  for (const Case& c : cases) {
    const PageOrigin page = classify_page(c.url, c.origin, schemes);
    EXPECT_EQ(page.origin_class == config::OriginClass::Local, c.local) << c.url;
    EXPECT_EQ(page.url, c.url);
  }
  // Without registered custom schemes only the local origin itself counts.
  EXPECT_EQ(classify_page("http://assets.localhost", win).origin_class,
            config::OriginClass::Remote);
}

TEST(CommandBridge, WindowsLocalOriginIsLocal) {
  const config::CapabilitySet product = config::make_capability_set();
  Harness h(product, assets::LocalOrigin::windows(false));
  std::optional<CommandAnswer> local = h.run(request("my_command", "http://quorila.localhost"));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(std::get<json>(local->value), "Command my_command not found");
  std::optional<CommandAnswer> remote = h.run(request("my_command", kLocal));
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(std::get<json>(remote->value), acl("my_command"));
}

TEST(CommandBridge, PermissionGroupKeys) {
  EXPECT_EQ(permission_group_key("window"), "core:window");
  EXPECT_EQ(permission_group_key("resources"), "core:resources");
  EXPECT_EQ(permission_group_key("opener"), "opener");
  EXPECT_EQ(permission_group_key("core"), "core");
  EXPECT_EQ(permission_group_key(""), "");
}

}  // namespace
}  // namespace quorila::integration::bridge
