/*
 * Supplies the bridge with stand-alone groups for the core names, which recognize their catalogue
 * commands but carry none of them out.
 */
#include "integration/bridge/core_groups.h"

#include <algorithm>
#include <string>

#include "config/capabilities.h"

namespace quorila::integration::bridge {
namespace {

class CoreGroup final : public CommandGroup {
 public:
  // Both members are views: the name refers to the constants in kCoreGroups, and the catalogue's
  // list has to outlive the group.
  explicit CoreGroup(std::string_view name)
      : name_(name), commands_(config::catalogue_commands(permission_group_key(name))) {}

  std::string_view name() const override { return name_; }

  bool handle(std::string_view command, CommandRequest&, std::vector<config::Grant>,
              Answer& answer) override {
    // Returning false makes the dispatcher answer "not found", which keeps an unknown command
    // distinct from a known one that is "not available".
    if (std::find(commands_.begin(), commands_.end(), command) == commands_.end()) return false;
    answer(CommandAnswer::failure("Command " + std::string(command) + " is not available"));
    return true;
  }

 private:
  std::string_view name_;
  std::span<const std::string_view> commands_;
};

}  // namespace

std::vector<std::unique_ptr<CommandGroup>> make_core_groups() {
  std::vector<std::unique_ptr<CommandGroup>> groups;
  for (std::string_view name : kCoreGroups) groups.push_back(std::make_unique<CoreGroup>(name));
  return groups;
}

}  // namespace quorila::integration::bridge
