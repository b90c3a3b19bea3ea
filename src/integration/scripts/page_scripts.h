// The start-up scripts the shell adds to every document of a window: the
// page side of the command bridge (with this window's settings and the
// invoke key filled in) and the drag-region script.
#pragma once

#include <string>
#include <string_view>

namespace quorila::integration {

struct BridgeScriptSettings {
  std::string invoke_key;
  // The address commands are posted to, up to the command name.
  std::string endpoint;
  // The name of the web view's message channel (the fall-back).
  std::string channel;
  // Where custom schemes appear as hosts of the local scheme
  // ("http://asset.localhost/...") rather than as schemes of their own.
  bool schemes_as_hosts = false;
  std::string local_scheme;
  std::string window_label = "main";
  std::string webview_label = "main";
  std::string path_separator;
  std::string path_list_separator;
};

std::string bridge_script(const BridgeScriptSettings& settings);
std::string_view drag_region_script();
// The link-click script. It hands new-window link clicks to the link opener
// only with `divert` set, which the host sets when this window's pages may
// use the opener; otherwise every click takes its ordinary course (and the
// window's guards decide where it leads).
std::string link_click_script(bool divert);

}  // namespace quorila::integration
