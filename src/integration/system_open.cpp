/*
 * Refuses a target or application name containing NUL, then passes both on unchanged to the
 * platform's open_checked, which relies on that check.
 */
#include "integration/system_open.h"

namespace quorila::integration {

Result<void> open_with_system(std::string_view target, std::optional<std::string_view> app) {
  if (target.find('\0') != std::string_view::npos) {
    return make_error("the target contains a NUL character");
  }
  if (app && app->find('\0') != std::string_view::npos) {
    return make_error("the application name contains a NUL character");
  }
  return open_checked(target, app);
}

}  // namespace quorila::integration
