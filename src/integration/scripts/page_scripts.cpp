#include "integration/scripts/page_scripts.h"

#include <nlohmann/json.hpp>

#include "integration/scripts/bridge_js.h"
#include "integration/scripts/drag_region_js.h"

namespace quorila::integration {
namespace {

constexpr std::string_view kSettingsPlaceholder = "__QUORILA_BRIDGE_CONFIG__";

std::string_view text_of(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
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
  std::string script(text_of(embedded::kBridgeJs, sizeof embedded::kBridgeJs));
  // The placeholder stands once, as the argument of the script's last call.
  const std::size_t at = script.rfind(kSettingsPlaceholder);
  if (at != std::string::npos) {
    script.replace(at, kSettingsPlaceholder.size(), settings.dump(-1, ' ', true));
  }
  return script;
}

std::string_view drag_region_script() {
  return text_of(embedded::kDragRegionJs, sizeof embedded::kDragRegionJs);
}

}  // namespace quorila::integration
