/*
 * Turns the embedded JavaScript byte arrays into the text a page receives. The bridge and
 * link-click scripts are copied on each call and have one placeholder filled with JSON, so the
 * embedded bytes stay unchanged; the drag-region script takes no settings and is returned as a
 * view, without a copy.
 */
#include "integration/scripts/page_scripts.h"

#include <nlohmann/json.hpp>

#include "integration/scripts/bridge_js.h"
#include "integration/scripts/drag_region_js.h"
#include "integration/scripts/link_click_js.h"

namespace quorila::integration {
namespace {

constexpr std::string_view kSettingsPlaceholder = "__QUORILA_BRIDGE_CONFIG__";
constexpr std::string_view kLinkClickPlaceholder = "__QUORILA_LINK_CLICK_CONFIG__";

std::string_view text_of(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// The script with its one settings placeholder (the argument of its last
// call) replaced by `settings`.
std::string with_settings(std::string script, std::string_view placeholder,
                          const nlohmann::json& settings) {
  // Searching from the end leaves an earlier mention of the placeholder alone; a script without
  // one comes back as it was.
  const std::size_t at = script.rfind(placeholder);
  if (at != std::string::npos) {
    // ASCII-only JSON keeps U+2028 and the like escaped inside the script's string literals. With
    // divert set, the inserted text is {"divert":true}. Text that is not valid UTF-8 makes dump
    // throw.
    script.replace(at, placeholder.size(), settings.dump(-1, ' ', true));
  }
  return script;
}

}  // namespace

std::string bridge_script(const BridgeScriptSettings& s) {
  const nlohmann::json settings = {
      {"invokeKey", s.invoke_key},
      {"endpoint", s.endpoint},
      {"channel", s.channel},
      {"schemesAsHosts", s.schemes_as_hosts},
      {"localScheme", s.local_scheme},
      {"windowLabel", s.window_label},
      {"webviewLabel", s.webview_label},
      {"pathSep", s.path_separator},
      {"pathDelimiter", s.path_list_separator},
  };
  return with_settings(std::string(text_of(embedded::kBridgeJs, sizeof embedded::kBridgeJs)),
                       kSettingsPlaceholder, settings);
}

std::string link_click_script(bool divert) {
  return with_settings(std::string(text_of(embedded::kLinkClickJs, sizeof embedded::kLinkClickJs)),
                       kLinkClickPlaceholder, nlohmann::json{{"divert", divert}});
}

std::string_view drag_region_script() {
  return text_of(embedded::kDragRegionJs, sizeof embedded::kDragRegionJs);
}

}  // namespace quorila::integration
