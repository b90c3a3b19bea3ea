// The shell's own command groups (window, webview, app, event, path, menu,
// tray, image, resources) with the command lists of the catalogue.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "integration/bridge/command_bridge.h"

namespace quorila::integration::bridge {

// The page-visible names of the core groups.
inline constexpr std::string_view kCoreGroups[] = {"window", "webview", "app",   "event",    "path",
                                                   "menu",   "tray",    "image", "resources"};

// One group per core name. Each knows the commands of its permission group
// and answers a known command with "Command <command> is not available": the
// program implements none of them (no grant lets a page reach them).
std::vector<std::unique_ptr<CommandGroup>> make_core_groups();

}  // namespace quorila::integration::bridge
