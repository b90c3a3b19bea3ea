// Hands an address or a file to the operating system, so that it opens
// outside the program: web addresses in the default browser, files with
// their default application, folders in the file manager.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorila::integration {

// Opens `target` (UTF-8: an address with a scheme, or a path) with the
// system's default handler, or with the application `app` when one is given;
// the target is then that application's single argument. Answers once the
// system has accepted the request, or with the system's error as text.
// Keeps no state and may be called on any thread. On Windows it initialises
// COM on the calling thread when it shows a folder.
Result<void> open_with_system(std::string_view target,
                              std::optional<std::string_view> app = std::nullopt);

// Shows the items (absolute paths, UTF-8) selected in a window of their
// folder `folder`, which holds them all. Windows: the folder and item lists
// go to SHOpenFolderAndSelectItems ("Failed to convert path '<path>' to
// ITEMIDLIST" when the shell cannot name one); Linux: the file manager's
// ShowItems, or the folder with its default handler where no file manager
// answers.
Result<void> show_items_in_folder(const std::string& folder, const std::vector<std::string>& items);

// Where an existing file or folder is: `path` (UTF-8, no NUL) made absolute
// against the current folder as the system does it, links left as they are,
// and the folder that holds it (by the standard library's parent_path rules),
// empty for a root. Fails when nothing is there. Windows: a verbatim path
// ("\\?\C:\...") that means the same without its prefix loses it first (by
// the rule of without_verbatim_prefix); one that keeps it is taken as it is.
struct FileLocation {
  std::string absolute;
  std::string folder;
};
Result<FileLocation> locate_existing(std::string_view path);

// The platform's part, for text already known to hold no NUL character (the
// system calls would cut the text there and open something else).
Result<void> open_checked(std::string_view target, std::optional<std::string_view> app);

}  // namespace quorila::integration
