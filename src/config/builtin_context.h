// The one start-up value that carries all compiled-in data to the shell.
#pragma once

#include <optional>

#include "assets/asset_store.h"
#include "base/result.h"
#include "config/app_config.h"
#include "config/capabilities.h"
#include "config/window_icon.h"

namespace quorila::config {

struct BuiltinContext {
  AppConfig config;
  PackageInfo package;
  std::optional<RgbaImage> default_icon;
  assets::AssetStore assets;
  CapabilitySet capabilities;
};

// Builds the context from the compiled-in constants and the page store.
Result<BuiltinContext> make_builtin_context(assets::AssetStore assets);

}  // namespace quorila::config
