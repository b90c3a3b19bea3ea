// The user's decisions on web permissions, per site and kind, and the small
// JSON file they are kept in:
//
//   {"version": 1, "sites": {"https://quorila.example": {"notifications": "allow",
//                                                        "camera": "block"}}}
//
// The file is replaced as a whole (a temporary file beside it, then a
// rename), so a reader sees the old or the new decisions, never half of them.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorila::shell::permissions {

// What a page may ask the user for.
enum class Kind { Notifications, Location, Camera, Microphone, ScreenSharing, ClipboardRead };

inline constexpr std::array<Kind, 6> kAllKinds = {Kind::Notifications, Kind::Location,
                                                  Kind::Camera,        Kind::Microphone,
                                                  Kind::ScreenSharing, Kind::ClipboardRead};

// The kind's name in the file ("notifications", "location", "camera",
// "microphone", "screen-sharing", "clipboard-read").
std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);
// How the user reads it ("Notifications", "Location", ...).
std::string_view kind_label(Kind kind);

enum class Choice { Allow, Block };

class PermissionStore {
 public:
  std::optional<Choice> get(std::string_view site, Kind kind) const;
  void set(const std::string& site, Kind kind, Choice choice);
  // Forgets every decision for `site`; returns whether there was one.
  bool clear(std::string_view site);
  // The site's decisions, in the order of kAllKinds.
  std::vector<std::pair<Kind, Choice>> decisions(std::string_view site) const;
  // The sites with `choice` for `kind`.
  std::vector<std::string> sites_with(Kind kind, Choice choice) const;
  bool empty() const { return sites_.empty(); }

  std::string serialize() const;
  // A text that is not such a file is an error; kinds this program does not
  // know are left out (a later version may add some).
  static Result<PermissionStore> parse(std::string_view text);

  friend bool operator==(const PermissionStore&, const PermissionStore&) = default;

 private:
  std::map<std::string, std::map<Kind, Choice>, std::less<>> sites_;
};

struct LoadedStore {
  PermissionStore store;
  // Set when the file was there but could not be read or understood; the
  // store is then empty. A missing file is no problem: nothing was decided.
  std::optional<Error> problem;
};

LoadedStore load_store(const std::filesystem::path& file);
// Writes `store` to a temporary file in the same folder and renames it over
// `file`.
Result<void> save_store(const PermissionStore& store, const std::filesystem::path& file);

}  // namespace quorila::shell::permissions
