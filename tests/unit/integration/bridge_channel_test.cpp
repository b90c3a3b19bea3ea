#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bridge_test_support.h"
#include "integration/bridge/channel.h"
#include "integration/bridge/command_bridge.h"

namespace quorila::integration::bridge {
namespace {

using nlohmann::json;
using testing::read_single_quoted;

constexpr std::array<std::uint8_t, InvokeKey::kBytes> kKeyBytes = {1,  1,  2,  3,   5,   8, 13, 21,
                                                                   34, 55, 89, 144, 233, 1, 2,  3};
const std::string kKey = InvokeKey::from_bytes(kKeyBytes).text();
const std::string kLocalPage = "quorila://localhost/";
const std::string kServicePage = "https://quorila.brisen.com/app";

std::string message(const std::string& command, json payload = json::object(),
                    json options = nullptr) {
  return json{{"cmd", command},     {"callback", 101},    {"error", 202},
              {"payload", payload}, {"options", options}, {"invokeKey", kKey}}
      .dump();
}

// A group that answers raw bytes, granted to every page by the test's own
// tables.
class RawGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "raw"; }
  bool handle(std::string_view command, CommandRequest&, std::vector<config::Grant>,
              Answer& answer) override {
    if (command == "bytes") {
      answer(CommandAnswer::bytes({10, 20, 30}));
      return true;
    }
    if (command == "big") {
      json items = json::array();
      for (int i = 0; i < 400; ++i)
        items.push_back("it's \"quoted\" \\ line\n" + std::to_string(i));
      answer(CommandAnswer::success(items));
      return true;
    }
    return false;
  }
};

config::CapabilitySet raw_granted() {
  config::GrantTables tables;
  const config::Grant everyone{{"*"}, {}, true, {"*"}, {}, {}};
  tables.allowed["raw"]["bytes"] = {everyone};
  tables.allowed["raw"]["big"] = {everyone};
  return config::CapabilitySet(std::move(tables));
}

struct Scripts {
  std::vector<std::string> scripts;
  std::function<void(std::string)> sink() {
    return [this](std::string script) { scripts.push_back(std::move(script)); };
  }
};

TEST(BridgeChannel, ParsesRequestMessages) {
  struct Case {
    std::string text;
    std::optional<std::string> error;  // nullopt: parsed
  };
  const std::vector<Case> cases = {
      {message("my_command"), std::nullopt},
      {R"({"cmd":"c","callback":0,"error":4294967295,"invokeKey":"k"})", std::nullopt},
      {R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","payload":[1],"options":{}})",
       std::nullopt},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"[]", "invalid type: expected a request object"},
      {"\"text\"", "invalid type: expected a request object"},
      {R"({"callback":1,"error":2,"invokeKey":"k"})", "missing field `cmd`"},
      {R"({"cmd":5,"callback":1,"error":2,"invokeKey":"k"})",
       "invalid type for `cmd`: expected a string"},
      {R"({"cmd":"c","error":2,"invokeKey":"k"})", "missing field `callback`"},
      {R"({"cmd":"c","callback":-1,"error":2,"invokeKey":"k"})",
       "invalid type for `callback`: expected an unsigned 32-bit integer"},
      {R"({"cmd":"c","callback":1,"error":4294967296,"invokeKey":"k"})",
       "invalid type for `error`: expected an unsigned 32-bit integer"},
      {R"({"cmd":"c","callback":1.5,"error":2,"invokeKey":"k"})",
       "invalid type for `callback`: expected an unsigned 32-bit integer"},
      {R"({"cmd":"c","callback":1,"error":2})", "missing field `invokeKey`"},
      {R"({"cmd":"c","callback":1,"error":2,"invokeKey":null})",
       "invalid type for `invokeKey`: expected a string"},
      {R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","options":[]})",
       "invalid type for `options`: expected an object"},
      {R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k","options":{"headers":{"a":1}}})",
       "invalid type for `options.headers`: expected string values"},
  };
  for (const Case& c : cases) {
    Result<CommandRequest> parsed = parse_channel_message(c.text, kLocalPage);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message, *c.error);
    } else {
      EXPECT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    }
  }

  Result<CommandRequest> full = parse_channel_message(
      message("plugin:opener|open_url", {{"url", "x"}},
              {{"headers", {{"Quorila-Channel-Id", "7"}}}, {"customProtocolIpcBlocked", true}}),
      kServicePage);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->command, "plugin:opener|open_url");
  EXPECT_EQ(full->callback, 101U);
  EXPECT_EQ(full->error, 202U);
  EXPECT_EQ(full->body, Body(json{{"url", "x"}}));
  EXPECT_EQ(full->headers, (shell::Headers{{"Quorila-Channel-Id", "7"}}));
  EXPECT_EQ(full->key, kKey);
  EXPECT_EQ(full->page_url, kServicePage);
  EXPECT_EQ(full->window_label, "main");

  Result<CommandRequest> bare =
      parse_channel_message(R"({"cmd":"c","callback":1,"error":2,"invokeKey":"k"})", kLocalPage);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->body, Body(json::object()));
}

TEST(BridgeChannel, AnswersWithScripts) {
  const config::CapabilitySet product = config::make_capability_set();
  struct Case {
    std::string what;
    std::string text;
    std::string page;
    std::vector<std::string> scripts;
    bool sender_known = true;
  };
  const std::vector<Case> cases = {
      {"refused",
       message("plugin:opener|open_url"),
       kServicePage,
       {R"(window.__QUORILA_BRIDGE__.runCallback(202, "Command plugin:opener|open_url not allowed by ACL");)"}},
      {"app command, local",
       message("my_command"),
       kLocalPage,
       {R"(window.__QUORILA_BRIDGE__.runCallback(202, "Command my_command not found");)"}},
      {"app command, remote",
       message("my_command"),
       kServicePage,
       {R"(window.__QUORILA_BRIDGE__.runCallback(202, "Command my_command not allowed by ACL");)"}},
      // The view shows (or is loading) the local page, but the engine does
      // not say who sent the message: remote.
      {"app command, local address of a sender the engine does not name",
       message("my_command"),
       kLocalPage,
       {R"(window.__QUORILA_BRIDGE__.runCallback(202, "Command my_command not allowed by ACL");)"},
       false},
      {"fetch of nothing",
       message(std::string(kFetchCommand), {}, {{"headers", {{"Quorila-Channel-Id", "5"}}}}),
       kServicePage,
       {R"(window.__QUORILA_BRIDGE__.runCallback(202, "no queued answer under that id");)"}},
      {"bad json",
       "{\"cmd\":",
       kLocalPage,
       {R"(console.error("parse error at line 1, column 8: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal");)"}},
      {"not an object",
       "42",
       kLocalPage,
       {R"(console.error("invalid type: expected a request object");)"}},
      {"wrong key",
       json{{"cmd", "my_command"}, {"callback", 1}, {"error", 2}, {"invokeKey", "nope"}}.dump(),
       kLocalPage,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    CommandBridge bridge(product, InvokeKey::from_bytes(kKeyBytes),
                         assets::LocalOrigin::custom_scheme(),
                         [&](const std::string& line) { log.push_back(line); });
    Scripts out;
    bridge.handle_message({c.text, c.page, c.sender_known}, out.sink());
    EXPECT_EQ(out.scripts, c.scripts);
    EXPECT_EQ(log.size(), c.what == "wrong key" ? 1U : 0U);
  }
}

TEST(BridgeChannel, QueuesRawAnswersForTheFetchCommand) {
  const config::CapabilitySet granted = raw_granted();
  CommandBridge bridge(granted, InvokeKey::from_bytes(kKeyBytes),
                       assets::LocalOrigin::custom_scheme(), [](const std::string&) {});
  bridge.register_group(std::make_unique<RawGroup>());
  Scripts out;
  bridge.handle_message({message("plugin:raw|bytes"), kServicePage}, out.sink());
  ASSERT_EQ(out.scripts.size(), 1U);
  // The script fetches the bytes under the id it names.
  const std::string head = "'Quorila-Channel-Id': '";
  const std::size_t at = out.scripts[0].find(head);
  ASSERT_NE(at, std::string::npos) << out.scripts[0];
  const std::string id = out.scripts[0].substr(
      at + head.size(), out.scripts[0].find('\'', at + head.size()) - at - head.size());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(out.scripts[0],
            "window.__QUORILA_BRIDGE__.invoke('plugin:__quorila-bridge|fetch', {}, {headers: "
            "{'Quorila-Channel-Id': '" +
                id +
                "'}}).then(function (value) { window.__QUORILA_BRIDGE__.runCallback(101, value); "
                "}, function (error) { window.__QUORILA_BRIDGE__.runCallback(202, error); });");

  // The page's fetch, through the message channel again: the bytes come
  // inside the script, once.
  const std::string fetch_message = message(std::string(kFetchCommand), json::object(),
                                            {{"headers", {{"Quorila-Channel-Id", id}}}});
  bridge.handle_message({fetch_message, kServicePage}, out.sink());
  bridge.handle_message({fetch_message, kServicePage}, out.sink());
  ASSERT_EQ(out.scripts.size(), 3U);
  EXPECT_EQ(out.scripts[1],
            "window.__QUORILA_BRIDGE__.runCallback(101, new Uint8Array([10,20,30]).buffer);");
  EXPECT_EQ(out.scripts[2],
            R"(window.__QUORILA_BRIDGE__.runCallback(202, "no queued answer under that id");)");
}

// Texts that break naive quoting.
const std::vector<std::string>& hostile_strings() {
  static const std::vector<std::string> strings = {
      "plain",
      "it's",
      "'",
      "\\",
      "\\'",
      "'\\",
      "\"double\"",
      "line\nfeed",
      "carriage\rreturn",
      "\r\n",
      "tab\there",
      std::string("nul\0byte", 8),
      "\x1F\x7F",
      "line\xE2\x80\xA8separator",
      "paragraph\xE2\x80\xA9separator",
      "</script><script>alert(1)</script>",
      "<!--",
      "${template}`",
      "\xF0\x9F\x98\x80 emoji",
      "caf\xC3\xA9",
      "\\u2028",
      "\\x41",
  };
  return strings;
}

TEST(BridgeChannel, SingleQuotedLiteralsReadBackExactly) {
  for (const std::string& text : hostile_strings()) {
    const std::string literal = single_quoted_literal(text);
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    EXPECT_EQ(literal.find('\r'), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(literal.find("</"), std::string::npos);
    const std::optional<std::string> back = read_single_quoted(literal);
    ASSERT_TRUE(back.has_value()) << literal;
    EXPECT_EQ(*back, text) << literal;
  }
  // Ill-formed UTF-8 is read back with U+FFFD.
  EXPECT_EQ(read_single_quoted(single_quoted_literal("a\xFF")), "a\xEF\xBF\xBD");
}

TEST(BridgeChannel, LargeJsonGoesThroughJsonParse) {
  // A value of hostile strings well over the limit.
  json big = json::array();
  while (big.dump().size() <= 3 * kLiteralJsonLimit) {
    for (const std::string& s : hostile_strings()) big.push_back(json{{s, s}});
  }
  // Values around the limit: an array of one string padded to an exact size.
  const auto sized = [](std::size_t size) {
    return json::array({std::string(size - 4, 'x')});  // ["x…x"]
  };
  ASSERT_EQ(sized(kLiteralJsonLimit).dump().size(), kLiteralJsonLimit);
  struct Case {
    json value;
    bool through_parse;
  };
  const std::vector<Case> cases = {
      {big, true},
      {json{{"key", std::string(kLiteralJsonLimit, '\'')}}, true},
      {sized(kLiteralJsonLimit), false},
      {sized(kLiteralJsonLimit + 1), true},
      {json(std::string(2 * kLiteralJsonLimit, '\'')), false},  // a string: written as it is
      {json(12), false},
      {json::object(), false},
  };
  for (const Case& c : cases) {
    const std::string script = json_script_value(c.value);
    if (!c.through_parse) {
      EXPECT_EQ(script, c.value.dump());
      continue;
    }
    ASSERT_TRUE(script.starts_with("JSON.parse('")) << script.substr(0, 40);
    ASSERT_TRUE(script.ends_with("')"));
    const std::optional<std::string> text =
        read_single_quoted(std::string_view(script).substr(11, script.size() - 12));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(json::parse(*text), c.value);
  }

  // The same rule in the answer script of a command.
  const config::CapabilitySet granted = raw_granted();
  CommandBridge bridge(granted, InvokeKey::from_bytes(kKeyBytes),
                       assets::LocalOrigin::custom_scheme(), [](const std::string&) {});
  bridge.register_group(std::make_unique<RawGroup>());
  Scripts out;
  bridge.handle_message({message("plugin:raw|big"), kLocalPage}, out.sink());
  ASSERT_EQ(out.scripts.size(), 1U);
  EXPECT_TRUE(out.scripts[0].starts_with("window.__QUORILA_BRIDGE__.runCallback(101, JSON.parse('"))
      << out.scripts[0].substr(0, 80);
  EXPECT_TRUE(out.scripts[0].ends_with("'));"));
}

TEST(BridgeChannel, ConsoleErrorsQuoteTheirText) {
  EXPECT_EQ(console_error_script("a \"b\"\n\xE2\x80\xA8"), R"(console.error("a \"b\"\n\u2028");)");
  EXPECT_EQ(console_error_script("bad \xFF"), R"(console.error("bad \ufffd");)");
}

}  // namespace
}  // namespace quorila::integration::bridge
