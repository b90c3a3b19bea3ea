// The table generated at build time from dist/ (see cmake/EmbedAssets.cmake).
#pragma once

#include <span>

#include "assets/asset_store.h"

namespace quorila::assets {

std::span<const AssetEntry> builtin_asset_entries();

}  // namespace quorila::assets
