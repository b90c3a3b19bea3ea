#include "integration/scripts/page_scripts.h"

#include <gtest/gtest.h>

namespace quorila::integration {
namespace {

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PageScripts, TheBridgeCarriesThisWindowsSettingsOnce) {
  BridgeScriptSettings settings;
  settings.invoke_key = "Hello<World>!/*&?()@";
  settings.endpoint = "ipc://localhost/";
  settings.channel = "quorila";
  settings.local_scheme = "quorila";
  settings.path_separator = "/";
  settings.path_list_separator = ":";
  const std::string script = bridge_script(settings);
  EXPECT_EQ(count(script, "__QUORILA_BRIDGE_CONFIG__"), 0u);
  EXPECT_EQ(count(script, "\"invokeKey\":\"Hello<World>!/*&?()@\""), 1u);
  EXPECT_EQ(count(script, settings.invoke_key), 1u);
  EXPECT_NE(script.find("\"endpoint\":\"ipc://localhost/\""), std::string::npos);
  EXPECT_NE(script.find("\"schemesAsHosts\":false"), std::string::npos);
  EXPECT_NE(script.find("})({\"channel\":\"quorila\""), std::string::npos);
}

TEST(PageScripts, SettingsTextCannotBreakOutOfTheScript) {
  BridgeScriptSettings settings;
  settings.window_label = "</script>\"'\u2028\\";
  const std::string script = bridge_script(settings);
  // Written as JSON with every non-ASCII character escaped.
  EXPECT_NE(script.find("\"windowLabel\":\"</script>\\\"'\\u2028\\\\\""), std::string::npos);
}

TEST(PageScripts, LinkClicksAreDivertedOnlyWhenTheHostSaysSo) {
  for (const bool divert : {false, true}) {
    const std::string script = link_click_script(divert);
    EXPECT_EQ(script.find("__QUORILA_LINK_CLICK_CONFIG__"), std::string::npos);
    EXPECT_NE(script.find(divert ? "})({\"divert\":true});" : "})({\"divert\":false});"),
              std::string::npos);
  }
}

TEST(PageScripts, DragRegionScriptIsEmbeddedWhole) {
  const std::string_view script = drag_region_script();
  EXPECT_NE(script.find("data-quorila-drag-region"), std::string_view::npos);
  EXPECT_EQ(script.substr(script.size() - 6), "})();\n");
}

}  // namespace
}  // namespace quorila::integration
