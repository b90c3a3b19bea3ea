/*
 * Assembles the start-up value: the configuration comes first because the package info is read
 * from it, and an error from either is returned unchanged.
 */
#include "config/builtin_context.h"

#include <utility>

namespace quorila::config {

Result<BuiltinContext> make_builtin_context(assets::AssetStore assets) {
  auto config = make_app_config();
  if (!config) return config.error();
  auto package = make_package_info(*config);
  if (!package) return package.error();
  return BuiltinContext{std::move(config).value(), std::move(package).value(),
                        load_default_window_icon(), std::move(assets), make_capability_set()};
}

}  // namespace quorila::config
