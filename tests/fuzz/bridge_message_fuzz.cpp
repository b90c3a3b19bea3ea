// libFuzzer target for the bridge's message channel: the text a page posts,
// from the local page or the service's, goes through the whole channel with
// the program's own permission tables; the same text is also written as a
// single-quoted script literal and read back. The first byte picks the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../unit/integration/bridge_test_support.h"
#include "base/utf8.h"
#include "integration/bridge/channel.h"
#include "integration/bridge/command_bridge.h"

namespace {

using namespace quorila;
using namespace quorila::integration::bridge;

void check(bool condition) {
  if (!condition) std::abort();
}

InvokeKey fuzz_key() {
  std::array<std::uint8_t, InvokeKey::kBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return InvokeKey::from_bytes(bytes);  // "009c61o!#m2NH?C3>iWS"
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const config::CapabilitySet capabilities = config::make_capability_set();
  static std::size_t log_lines = 0;
  static CommandBridge bridge(capabilities, fuzz_key(), assets::LocalOrigin::custom_scheme(),
                              [](const std::string&) { ++log_lines; });
  if (size == 0) return 0;
  const std::string page =
      data[0] % 2 == 0 ? "quorila://localhost/" : "https://quorila.brisen.com/";
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const Result<CommandRequest> parsed = parse_channel_message(text, page);
  std::vector<std::string> scripts;
  const std::size_t lines_before = log_lines;
  bridge.handle_message({std::string(text), page},
                        [&](std::string script) { scripts.push_back(std::move(script)); });
  check(scripts.size() <= 1);
  if (!parsed) {
    check(scripts.size() == 1 && scripts[0].starts_with("console.error(\""));
  } else if (!bridge.key().matches(parsed->key)) {
    check(scripts.empty() && log_lines == lines_before + 1);
  } else {
    // Nothing is granted and nothing is queued: the error callback runs.
    check(scripts.size() == 1);
    check(scripts[0].starts_with("window.__QUORILA_BRIDGE__.runCallback(" +
                                 std::to_string(parsed->error) + ", \""));
  }
  for (const std::string& script : scripts) {
    check(script.find('\n') == std::string::npos && script.find('\r') == std::string::npos);
  }

  const std::string literal = single_quoted_literal(text);
  const std::optional<std::string> back = testing::read_single_quoted(literal);
  check(back.has_value() && *back == sanitize_utf8(text));
  return 0;
}
