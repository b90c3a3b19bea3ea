// libFuzzer target for the bridge endpoint: whatever a page can POST (method,
// address, headers, body) goes through the request parser and the whole
// endpoint with the program's own permission tables. Input: the method line,
// the address line, "Name: value" header lines up to an empty line, then the
// body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "../unit/integration/bridge_test_support.h"
#include "integration/bridge/command_bridge.h"
#include "integration/bridge/endpoint.h"

namespace {

using namespace quorila;
using namespace quorila::integration::bridge;

void check(bool condition) {
  if (!condition) std::abort();
}

// The key of the target; tests/fuzz/bridge.dict carries its text.
InvokeKey fuzz_key() {
  std::array<std::uint8_t, InvokeKey::kBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return InvokeKey::from_bytes(bytes);  // "009c61o!#m2NH?C3>iWS"
}

std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const config::CapabilitySet capabilities = config::make_capability_set();
  static CommandBridge bridge(capabilities, fuzz_key(), assets::LocalOrigin::custom_scheme(),
                              [](const std::string&) {});
  std::string_view text(reinterpret_cast<const char*>(data), size);
  shell::SchemeRequest request;
  request.method = std::string(next_line(text));
  request.url = std::string(next_line(text));
  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (line.empty()) break;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      request.headers.emplace_back(std::string(line), "");
    } else {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(line.substr(colon + 2)));
    }
  }
  request.body.assign(text.begin(), text.end());

  const Result<CommandRequest> parsed = parse_endpoint_request(request);
  auto responder = std::make_shared<testing::RecordingResponder>();
  bridge.handle_endpoint(request, responder);
  const auto responses = responder->responses();
  check(responses.size() <= 1);
  if (responses.empty()) {
    // Only a well-formed POST with another key goes unanswered.
    check(request.method == "POST" && parsed.ok() && !bridge.key().matches(parsed->key));
    return 0;
  }
  const shell::SchemeResponse& response = responses[0];
  const std::string* allow_origin = testing::header_of(response, "Access-Control-Allow-Origin");
  const std::string* expose = testing::header_of(response, "Access-Control-Expose-Headers");
  check(allow_origin != nullptr && *allow_origin == "*");
  check(expose != nullptr && *expose == "Quorila-Response");
  const std::string* answer_status = testing::header_of(response, "Quorila-Response");
  switch (response.status) {
    case 200:
      if (request.method == "OPTIONS") break;
      // The program's tables grant nothing and nothing is queued: every
      // command request ends in an error.
      check(parsed.ok());
      check(answer_status != nullptr && *answer_status == "error");
      check(!nlohmann::json::parse(response.body).get<std::string>().empty());
      break;
    case 405:
    case 413:
      check(answer_status == nullptr);
      break;
    case 500:
      check(answer_status == nullptr && !parsed.ok());
      check(testing::body_text(response) == parsed.error().message);
      break;
    default:
      check(false);
  }
  return 0;
}
