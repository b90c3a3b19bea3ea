// The command bridge as an extension of the shell: it owns the bridge of
// every window and, for each window being prepared, adds the bridge's page
// side (first in every document), the drag-region script that uses it, the
// "ipc" endpoint and the message channel's handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "assets/local_origin.h"
#include "base/result.h"
#include "integration/bridge/command_bridge.h"
#include "shell/app.h"

namespace quorila::integration {

class BridgeExtension final : public shell::Extension {
 public:
  std::string_view name() const override { return "bridge"; }

  // Makes the bridge with a fresh invoke key; fails when the system has no
  // random source. Extensions that register command groups are added after
  // this one.
  Result<void> attach(shell::App& app) override;
  void prepare_window(shell::App& app, const config::WindowEntry& entry,
                      shell::WebViewOptions& options) override;

  // The bridge, or null before the application attached it.
  bridge::CommandBridge* bridge() const { return bridge_.get(); }

  // Where the pages of a window with this local origin post their commands:
  // "ipc://localhost" where the local origin has a scheme of its own, else
  // the "ipc" host under the local origin's scheme.
  static std::string endpoint_origin_for(const assets::LocalOrigin& local);

 private:
  std::unique_ptr<bridge::CommandBridge> bridge_;
};

}  // namespace quorila::integration
