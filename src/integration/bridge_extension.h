// The command bridge as an extension of the shell: it owns the bridge of
// every window and, for each window being prepared, adds the bridge's page
// side (first in every document), the drag-region script that uses it, the
// "ipc" endpoint and the message channel's handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "assets/local_origin.h"
#include "base/result.h"
#include "integration/bridge/command_bridge.h"
#include "shell/app.h"

namespace quorila::integration {

class BridgeExtension final : public shell::Extension {
 public:
  BridgeExtension() = default;
  // With another source of the invoke key's random bytes (tests).
  explicit BridgeExtension(bridge::RandomSource random) : random_(std::move(random)) {}

  std::string_view name() const override { return "bridge"; }

  // Makes the bridge with a fresh invoke key; fails when the random source
  // gives no bytes, which ends the start. Extensions that register command
  // groups are added after this one.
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
  bridge::RandomSource random_ = bridge::fill_random;
  std::unique_ptr<bridge::CommandBridge> bridge_;
};

}  // namespace quorila::integration
