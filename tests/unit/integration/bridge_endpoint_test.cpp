#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bridge_test_support.h"
#include "integration/bridge/command_bridge.h"
#include "integration/bridge/endpoint.h"

namespace quorila::integration::bridge {
namespace {

using nlohmann::json;
using testing::body_text;
using testing::header_of;
using testing::RecordingResponder;

constexpr std::array<std::uint8_t, InvokeKey::kBytes> kKeyBytes = {9, 8, 7, 6, 5, 4, 3, 2,
                                                                   1, 0, 9, 8, 7, 6, 5, 4};
const std::string kKey = InvokeKey::from_bytes(kKeyBytes).text();

// The headers a page's bridge script sends, with `changes` applied: a value
// replaces the header's, nullopt removes it.
shell::Headers headers_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes = {}) {
  std::vector<std::pair<std::string, std::optional<std::string>>> all = {
      {"Content-Type", "application/json"},
      {"Quorila-Invoke-Key", kKey},
      {"Origin", "quorila://localhost"},
      {"Quorila-Callback", "11"},
      {"Quorila-Error", "12"},
  };
  for (const auto& [name, value] : changes) {
    bool found = false;
    for (auto& [key, old] : all) {
      if (key == name) {
        old = value;
        found = true;
      }
    }
    if (!found) all.emplace_back(name, value);
  }
  shell::Headers out;
  for (const auto& [name, value] : all) {
    if (value) out.emplace_back(name, *value);
  }
  return out;
}

shell::SchemeRequest post(std::string url, shell::Headers headers, std::string body = "{}") {
  return {"POST", std::move(url), std::move(headers),
          std::vector<std::uint8_t>(body.begin(), body.end())};
}

const std::string kOpenUrl = "quorila-ipc://localhost/plugin%3Aopener%7Copen_url";

std::vector<shell::SchemeResponse> serve(shell::SchemeRequest request, bool alive = true) {
  static const config::CapabilitySet capabilities = config::make_capability_set();
  CommandBridge bridge(capabilities, InvokeKey::from_bytes(kKeyBytes),
                       assets::LocalOrigin::custom_scheme(), [](const std::string&) {});
  auto responder = std::make_shared<RecordingResponder>();
  bridge.handle_endpoint(std::move(request), responder, alive);
  return responder->responses();
}

TEST(BridgeEndpoint, AnswersAsTheTablesSay) {
  struct Case {
    std::string what;
    shell::SchemeRequest request;
    bool alive;
    int status;
    std::optional<std::string> content_type;
    std::optional<std::string> answer_status;  // the Quorila-Response header
    std::string body;
  };
  const std::string too_large(kMaxRequestBody + 1, ' ');
  // The largest body taken: 16 MiB, here "{}" and blanks.
  const std::string largest = "{}" + std::string(16 * 1024 * 1024 - 2, ' ');
  const std::vector<Case> cases = {
      {"preflight", {"OPTIONS", kOpenUrl, {}, {}}, true, 200, std::nullopt, std::nullopt, ""},
      {"get",
       {"GET", kOpenUrl, headers_with(), {}},
       true,
       405,
       "text/plain",
       std::nullopt,
       "only POST and OPTIONS are allowed"},
      {"put",
       {"PUT", kOpenUrl, headers_with(), {}},
       true,
       405,
       "text/plain",
       std::nullopt,
       "only POST and OPTIONS are allowed"},
      {"lower-case post",
       {"post", kOpenUrl, headers_with(), {}},
       true,
       405,
       "text/plain",
       std::nullopt,
       "only POST and OPTIONS are allowed"},
      {"web view gone", post(kOpenUrl, headers_with()), false, 500, "text/plain", std::nullopt,
       "failed to acquire webview reference"},
      {"refused command", post(kOpenUrl, headers_with()), true, 200, "application/json", "error",
       R"("Command plugin:opener|open_url not allowed by ACL")"},
      {"body too large", post(kOpenUrl, headers_with(), too_large), true, 413, "text/plain",
       std::nullopt, "request body too large"},
      {"largest body", post(kOpenUrl, headers_with(), largest), true, 200, "application/json",
       "error", R"("Command plugin:opener|open_url not allowed by ACL")"},
      {"no key", post(kOpenUrl, headers_with({{"Quorila-Invoke-Key", std::nullopt}})), true, 500,
       "text/plain", std::nullopt, "missing Quorila-Invoke-Key header"},
      {"no origin", post(kOpenUrl, headers_with({{"Origin", std::nullopt}})), true, 500,
       "text/plain", std::nullopt, "missing Origin header"},
      {"no callback", post(kOpenUrl, headers_with({{"Quorila-Callback", std::nullopt}})), true, 500,
       "text/plain", std::nullopt, "missing Quorila-Callback header"},
      {"no error id", post(kOpenUrl, headers_with({{"Quorila-Error", std::nullopt}})), true, 500,
       "text/plain", std::nullopt, "missing Quorila-Error header"},
      {"origin not ascii", post(kOpenUrl, headers_with({{"Origin", "https://b\xC3\xA4r.test"}})),
       true, 500, "text/plain", std::nullopt, "Origin header value must be a string"},
      {"origin with a control character",
       post(kOpenUrl, headers_with({{"Origin", "https://a.test\x01"}})), true, 500, "text/plain",
       std::nullopt, "Origin header value must be a string"},
      {"origin not a url", post(kOpenUrl, headers_with({{"Origin", "not a url"}})), true, 500,
       "text/plain", std::nullopt, "Origin header is not a valid URL"},
      {"opaque origin", post(kOpenUrl, headers_with({{"Origin", "null"}})), true, 500, "text/plain",
       std::nullopt, "Origin header is not a valid URL"},
      {"key not ascii", post(kOpenUrl, headers_with({{"Quorila-Invoke-Key", "\x7F"}})), true, 500,
       "text/plain", std::nullopt, "Quorila-Invoke-Key header value must be a string"},
      {"callback not ascii", post(kOpenUrl, headers_with({{"Quorila-Callback", "1\xFF"}})), true,
       500, "text/plain", std::nullopt, "Quorila-Callback header value must be a string"},
      {"callback not a number", post(kOpenUrl, headers_with({{"Quorila-Callback", "abc"}})), true,
       500, "text/plain", std::nullopt, "Quorila-Callback header value must be a numeric string"},
      {"callback negative", post(kOpenUrl, headers_with({{"Quorila-Callback", "-1"}})), true, 500,
       "text/plain", std::nullopt, "Quorila-Callback header value must be a numeric string"},
      {"callback with sign", post(kOpenUrl, headers_with({{"Quorila-Callback", "+1"}})), true, 500,
       "text/plain", std::nullopt, "Quorila-Callback header value must be a numeric string"},
      {"callback empty", post(kOpenUrl, headers_with({{"Quorila-Callback", ""}})), true, 500,
       "text/plain", std::nullopt, "Quorila-Callback header value must be a numeric string"},
      {"error id too large", post(kOpenUrl, headers_with({{"Quorila-Error", "4294967296"}})), true,
       500, "text/plain", std::nullopt, "Quorila-Error header value must be a numeric string"},
      {"error id with a blank", post(kOpenUrl, headers_with({{"Quorila-Error", " 12"}})), true, 500,
       "text/plain", std::nullopt, "Quorila-Error header value must be a numeric string"},
      {"no content type", post(kOpenUrl, headers_with({{"Content-Type", std::nullopt}})), true, 500,
       "text/plain", std::nullopt, "unknown content type"},
      {"text body", post(kOpenUrl, headers_with({{"Content-Type", "text/plain"}})), true, 500,
       "text/plain", std::nullopt, "unknown content type"},
      {"form body",
       post(kOpenUrl, headers_with({{"Content-Type", "application/x-www-form-urlencoded"}})), true,
       500, "text/plain", std::nullopt, "unknown content type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<shell::SchemeResponse> responses = serve(c.request, c.alive);
    ASSERT_EQ(responses.size(), 1U);
    const shell::SchemeResponse& r = responses[0];
    EXPECT_EQ(r.status, c.status);
    // The headers the backends also give their own answers of the endpoint.
    for (const auto& [name, value] : endpoint_headers()) {
      EXPECT_EQ(std::count_if(r.headers.begin(), r.headers.end(),
                              [&](const auto& h) { return h.first == name; }),
                1)
          << name;
      const std::string* got = header_of(r, name);
      ASSERT_NE(got, nullptr) << name;
      EXPECT_EQ(*got, value) << name;
    }
    const std::string* type = header_of(r, "Content-Type");
    EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.content_type);
    const std::string* answer_status = header_of(r, "Quorila-Response");
    EXPECT_EQ(answer_status ? std::optional<std::string>(*answer_status) : std::nullopt,
              c.answer_status);
    EXPECT_EQ(body_text(r), c.body);
    if (c.what == "preflight") {
      ASSERT_NE(header_of(r, "Access-Control-Allow-Headers"), nullptr);
      EXPECT_EQ(*header_of(r, "Access-Control-Allow-Headers"), "*");
    }
  }
}

// What lets a page of any origin read an answer, and its status header.
TEST(BridgeEndpoint, HeadersOfEveryAnswer) {
  EXPECT_EQ(endpoint_headers(),
            (shell::Headers{{"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Expose-Headers", "Quorila-Response"}}));
}

TEST(BridgeEndpoint, ParsesBodiesByContentType) {
  struct Case {
    std::string content_type;
    std::string body;
    std::optional<Body> parsed;  // nullopt: refused with the parser's message
  };
  const std::string raw("\x00\xFF{", 3);
  const std::vector<Case> cases = {
      {"application/json", R"({"a":[1,"x"]})", Body(json{{"a", {1, "x"}}})},
      {"Application/JSON; charset=utf-8", "[]", Body(json::array())},
      // The media type without the blanks around it.
      {"application/json ; charset=utf-8", "[]", Body(json::array())},
      {" \tapplication/json", "[]", Body(json::array())},
      {"\t application/json\t ", "[]", Body(json::array())},
      {"application/json", " 5 ", Body(json(5))},
      {"application/octet-stream", raw, Body(std::vector<std::uint8_t>(raw.begin(), raw.end()))},
      {"application/octet-stream", "", Body(std::vector<std::uint8_t>{})},
      {"application/json", "", std::nullopt},
      {"application/json", "{", std::nullopt},
      {"application/json", "{\"a\":1} x", std::nullopt},
      {"application/json", "\"\xFF\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type + " " + c.body);
    shell::SchemeRequest r =
        post(kOpenUrl, headers_with({{"Content-Type", c.content_type}}), c.body);
    Result<CommandRequest> parsed = parse_endpoint_request(r);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->body, *c.parsed);
      EXPECT_EQ(parsed->command, "plugin:opener|open_url");
      EXPECT_EQ(parsed->callback, 11U);
      EXPECT_EQ(parsed->error, 12U);
      EXPECT_EQ(parsed->key, kKey);
      EXPECT_EQ(parsed->page_url, "quorila://localhost");
      EXPECT_EQ(parsed->headers, r.headers);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_TRUE(parsed.error().message.starts_with("parse error")) << parsed.error().message;
      // The endpoint answers with that message.
      const auto responses = serve(r);
      ASSERT_EQ(responses.size(), 1U);
      EXPECT_EQ(responses[0].status, 500);
      EXPECT_EQ(body_text(responses[0]), parsed.error().message);
    }
  }
}

TEST(BridgeEndpoint, ReadsHeadersWithoutRegardToCase) {
  shell::Headers lower;
  for (auto [name, value] : headers_with({{"Quorila-Callback", "4294967295"}})) {
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    lower.emplace_back(name, value);
  }
  Result<CommandRequest> parsed = parse_endpoint_request(post(kOpenUrl, lower));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->callback, 4294967295U);
  EXPECT_EQ(parsed->page_url, "quorila://localhost");
}

TEST(BridgeEndpoint, TakesTheCommandFromThePath) {
  struct Case {
    std::string url, command;
  };
  const std::vector<Case> cases = {
      {"quorila-ipc://localhost/plugin%3Aopener%7Copen_url", "plugin:opener|open_url"},
      {"http://ipc.localhost/plugin:window|start_dragging", "plugin:window|start_dragging"},
      {"http://ipc.localhost/my_command?x=1#y", "my_command"},
      {"http://ipc.localhost/a%2Fb/c", "a/b/c"},
      {"http://ipc.localhost/%zz%4", "%zz%4"},
      // Every kind of hex digit, on either side, and an escape that ends the path.
      {"http://ipc.localhost/%30%39%4a%4F%5f%7E%0A%41", "09JO_~\nA"},
      {"http://ipc.localhost/caf%C3%A9", "caf\xC3\xA9"},
      {"http://ipc.localhost/%E2%80", "\xEF\xBF\xBD"},
      {"http://ipc.localhost/", ""},
      {"http://ipc.localhost", ""},
      {"no scheme at all", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(command_of_endpoint_url(c.url), c.command) << c.url;
  // Only the text of the view counts, not what follows it in memory.
  const std::string longer = "http://ipc.localhost/a%41";
  EXPECT_EQ(command_of_endpoint_url(std::string_view(longer).substr(0, longer.size() - 1)), "a%4");
}

TEST(BridgeEndpoint, AnswersByValueKind) {
  struct Case {
    CommandAnswer answer;
    std::string type, status, body;
  };
  const std::vector<Case> cases = {
      {CommandAnswer::success(json{{"a", 1}}), "application/json", "ok", R"({"a":1})"},
      {CommandAnswer::success(nullptr), "application/json", "ok", "null"},
      {CommandAnswer::bytes({0, 1, 255}), "application/octet-stream", "ok",
       std::string("\x00\x01\xFF", 3)},
      {CommandAnswer::failure("no \"way\""), "application/json", "error", R"("no \"way\"")"},
  };
  for (const Case& c : cases) {
    const shell::SchemeResponse r = endpoint_answer(c.answer);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*header_of(r, "Content-Type"), c.type);
    EXPECT_EQ(*header_of(r, "Quorila-Response"), c.status);
    EXPECT_EQ(*header_of(r, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(*header_of(r, "Access-Control-Expose-Headers"), "Quorila-Response");
    EXPECT_EQ(body_text(r), c.body);
  }
}

TEST(BridgeEndpoint, SendsNothingForAnotherKey) {
  EXPECT_TRUE(serve(post(kOpenUrl, headers_with({{"Quorila-Invoke-Key", "x"}}))).empty());
  EXPECT_TRUE(
      serve(post(kOpenUrl, headers_with({{"Quorila-Invoke-Key", std::string(20, '0')}}))).empty());
}

TEST(BridgeEndpoint, FetchesQueuedAnswersOnce) {
  const config::CapabilitySet capabilities = config::make_capability_set();
  CommandBridge bridge(capabilities, InvokeKey::from_bytes(kKeyBytes),
                       assets::LocalOrigin::custom_scheme(), [](const std::string&) {});
  const std::uint32_t id = bridge.queue_answer({4, 5, 6});
  const std::uint32_t other = bridge.queue_answer({7});
  EXPECT_NE(id, other);
  const std::string fetch_url = "quorila-ipc://localhost/plugin%3A__quorila-bridge%7Cfetch";
  struct Case {
    std::string id;
    std::string origin;
    std::string status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {std::to_string(id), "https://quorila.brisen.com", "ok", std::string("\x04\x05\x06", 3)},
      {std::to_string(id), "quorila://localhost", "error", R"("no queued answer under that id")"},
      {"x" + std::to_string(other), "quorila://localhost", "error",
       R"("no queued answer under that id")"},
      {std::to_string(other), "quorila://localhost", "ok", "\x07"},
      {"0", "quorila://localhost", "error", R"("no queued answer under that id")"},
  };
  for (const Case& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    bridge.handle_endpoint(
        post(fetch_url, headers_with({{"Quorila-Channel-Id", c.id}, {"Origin", c.origin}})),
        responder);
    const auto responses = responder->responses();
    ASSERT_EQ(responses.size(), 1U) << c.id;
    EXPECT_EQ(*header_of(responses[0], "Quorila-Response"), c.status) << c.id;
    EXPECT_EQ(body_text(responses[0]), c.body) << c.id;
  }
}

}  // namespace
}  // namespace quorila::integration::bridge
