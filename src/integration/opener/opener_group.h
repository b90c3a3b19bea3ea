// The link opener's commands for pages, as the command group "opener":
// open_url and open_path (checked against the scope of the grants that let
// the request through) and reveal_item_in_dir.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "integration/bridge/command_bridge.h"

namespace quorila::integration::opener {

// What the commands do outside the program; the real ones hand targets to
// the system, tests record them.
struct Effects {
  std::function<Result<void>(const std::string& target, std::optional<std::string> app)> open;
  std::function<Result<void>(const std::string& folder, const std::vector<std::string>& items)>
      show_items;
  // Runs a task off the main thread (the commands may wait on the system).
  std::function<void(std::function<void()>)> run_task;
};

// Effects that reach the system, with tasks run by `run_task` (the shell's
// worker threads).
Effects system_effects(std::function<void(std::function<void()>)> run_task);

// The items to reveal grouped by folder, in order of first appearance; each
// path made absolute and checked to exist. Errors: "cannot make an empty path
// absolute", "path doesn't exist", "Path doesn't have a parent: <path>".
struct FolderItems {
  std::string folder;
  std::vector<std::string> items;
};
Result<std::vector<FolderItems>> group_by_folder(const std::vector<std::string>& paths);

std::unique_ptr<bridge::CommandGroup> make_opener_group(Effects effects);

}  // namespace quorila::integration::opener
