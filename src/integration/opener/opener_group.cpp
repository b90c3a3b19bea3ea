#include "integration/opener/opener_group.h"

#include <algorithm>

#include "integration/opener/opener_scope.h"
#include "integration/system_open.h"

namespace quorila::integration::opener {
namespace {

using bridge::Answer;
using bridge::CommandAnswer;
using bridge::CommandRequest;

// The scopes of every grant that let the request through.
void collect_scopes(const std::vector<config::Grant>& grants, std::vector<nlohmann::json>& allowed,
                    std::vector<nlohmann::json>& denied) {
  for (const auto& grant : grants) {
    allowed.insert(allowed.end(), grant.scope_allowed.begin(), grant.scope_allowed.end());
    denied.insert(denied.end(), grant.scope_denied.begin(), grant.scope_denied.end());
  }
}

class OpenerGroup final : public bridge::CommandGroup {
 public:
  explicit OpenerGroup(Effects effects) : effects_(std::move(effects)) {}
  std::string_view name() const override { return "opener"; }

  bool handle(std::string_view command, CommandRequest& request, std::vector<config::Grant> grants,
              Answer& answer) override {
    if (command == "open_url" || command == "open_path") {
      open(command, request, grants, answer);
      return true;
    }
    if (command == "reveal_item_in_dir") {
      reveal(request, answer);
      return true;
    }
    return false;
  }

 private:
  void open(std::string_view command, const CommandRequest& request,
            const std::vector<config::Grant>& grants, Answer& answer) {
    const bool url = command == "open_url";
    auto target = bridge::argument<std::string>(request, command, url ? "url" : "path");
    if (!target) return answer(CommandAnswer::failure(target.error().message));
    auto with = bridge::argument<std::optional<std::string>>(request, command, "with");
    if (!with) return answer(CommandAnswer::failure(with.error().message));
    std::vector<nlohmann::json> allowed, denied;
    collect_scopes(grants, allowed, denied);
    std::optional<std::string_view> app;
    if (*with) app = **with;
    auto checked =
        url ? check_url(*target, app, allowed, denied) : check_path(*target, app, allowed, denied);
    if (!checked) return answer(CommandAnswer::failure(checked.error().message));
    std::optional<std::string> application = *with;
    // The in-app browser is this program's own window: the address opens
    // with the default handler instead.
    if (url && application == "inAppBrowser") application.reset();
    effects_.run_task([open = effects_.open, target = std::move(*target),
                       application = std::move(application), answer = std::move(answer)] {
      auto opened = open(target, application);
      answer(opened ? CommandAnswer::success(nullptr)
                    : CommandAnswer::failure(opened.error().message));
    });
  }

  void reveal(const CommandRequest& request, Answer& answer) {
    auto paths = bridge::argument<std::vector<std::string>>(request, "reveal_item_in_dir", "paths");
    if (!paths) return answer(CommandAnswer::failure(paths.error().message));
    effects_.run_task(
        [show = effects_.show_items, paths = std::move(*paths), answer = std::move(answer)] {
          auto groups = group_by_folder(paths);
          if (!groups) return answer(CommandAnswer::failure(groups.error().message));
          for (const auto& group : *groups) {
            if (auto shown = show(group.folder, group.items); !shown) {
              return answer(CommandAnswer::failure(shown.error().message));
            }
          }
          answer(CommandAnswer::success(nullptr));
        });
  }

  Effects effects_;
};

}  // namespace

Result<std::vector<FolderItems>> group_by_folder(const std::vector<std::string>& paths) {
  std::vector<FolderItems> groups;
  for (const auto& text : paths) {
    if (text.empty()) return make_error("cannot make an empty path absolute");
    // The system's calls would stop at a NUL and find another path.
    if (text.find('\0') != std::string::npos) return make_error("path doesn't exist");
    auto location = locate_existing(text);
    if (!location) return make_error("path doesn't exist");
    if (location->folder.empty()) return make_error("Path doesn't have a parent: " + text);
    const std::string& folder = location->folder;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const FolderItems& g) { return g.folder == folder; });
    if (group == groups.end()) group = groups.insert(groups.end(), FolderItems{folder, {}});
    group->items.push_back(std::move(location->absolute));
  }
  return groups;
}

Effects system_effects(std::function<void(std::function<void()>)> run_task) {
  return Effects{
      [](const std::string& target, std::optional<std::string> app) {
        return open_with_system(target, app ? std::optional<std::string_view>(*app) : std::nullopt);
      },
      &show_items_in_folder,
      std::move(run_task),
  };
}

std::unique_ptr<bridge::CommandGroup> make_opener_group(Effects effects) {
  return std::make_unique<OpenerGroup>(std::move(effects));
}

}  // namespace quorila::integration::opener
