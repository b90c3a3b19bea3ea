// The link-opening service: hands addresses and files to the operating
// system so that they open outside the program.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "integration/bridge_extension.h"
#include "integration/opener/opener_group.h"
#include "integration/system_open.h"
#include "shell/app.h"

namespace quorila::integration {

class LinkOpener final : public shell::Extension {
 public:
  // No settings yet: the opener behaves the same for every program.
  struct Settings {};

  explicit LinkOpener(Settings = {}) {}
  std::string_view name() const override { return "opener"; }

  // Registers the opener's page commands ("plugin:opener|…") with the
  // application's command bridge; they run on the shell's worker threads.
  Result<void> attach(shell::App& app) override {
    const auto* commands = app.extension<BridgeExtension>();
    if (commands == nullptr || commands->bridge() == nullptr) {
      return make_error("the link opener needs the command bridge, added before it");
    }
    commands->bridge()->register_group(opener::make_opener_group(opener::system_effects(
        [&app](std::function<void()> task) { app.run_task(std::move(task)); })));
    return {};
  }

  // Opens `target` outside the program, with `app` when one is given.
  Result<void> open(std::string_view target,
                    std::optional<std::string_view> app = std::nullopt) const {
    return open_with_system(target, app);
  }
};

}  // namespace quorila::integration
