#include "main/startup_hook.h"

namespace quorila::app {

Result<void> startup_hook(shell::App& app) {
  const auto& windows = app.context().config.app.windows;
  if (windows.empty()) return make_error("index out of range: the configuration has no window");
  config::WindowEntry entry = windows.front();
  if (!entry.url.is_external()) return make_error("window url must be an external URL");
  auto window = app.create_window(entry);
  if (!window) return window.error();
  return {};
}

}  // namespace quorila::app
