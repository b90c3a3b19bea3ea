// The user's decisions on web permissions, per site and kind, and the text
// of the small JSON file they are kept in:
//
//   {"version": 1, "sites": {"https://quorila.example": {"notifications": "allow",
//                                                        "camera": "block"}}}
//
// A text is read entry by entry: what cannot be understood (a kind or a
// value of a later program, an entry that is not a decision) is skipped and
// the rest kept, and a text cut off keeps every decision before the cut.
// Entries of a site that this program cannot read but that have the form of
// a decision (a name and a text) are written back as they were, so that a
// later program sharing the file keeps them. How the file is read and
// replaced is decision_file.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The file's format; a file with a larger number was written by a later
// program.
inline constexpr std::int64_t kFileVersion = 1;

class PermissionStore {
 public:
  std::optional<Choice> get(std::string_view site, Kind kind) const;
  // Replaces what the site had for `kind`, an entry this program could not
  // read under the same name included.
  void set(const std::string& site, Kind kind, Choice choice);
  // Forgets everything kept for `site`; returns whether it had a decision.
  bool clear(std::string_view site);
  // The site's decisions, in the order of kAllKinds.
  std::vector<std::pair<Kind, Choice>> decisions(std::string_view site) const;
  // The sites with `choice` for `kind`.
  std::vector<std::string> sites_with(Kind kind, Choice choice) const;
  bool empty() const { return sites_.empty(); }
  std::size_t site_count() const { return sites_.size(); }

  // The file's text; time and memory linear in what is kept.
  std::string serialize() const;

  friend bool operator==(const PermissionStore&, const PermissionStore&) = default;

 private:
  friend class StoreReader;
  struct Entry {
    std::map<Kind, Choice> decisions;
    // Name → text of entries this program cannot read (see above).
    std::map<std::string, std::string, std::less<>> others;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::map<std::string, Entry, std::less<>> sites_;
};

// What a file's text holds, as far as it can be understood.
struct ReadText {
  enum class State {
    Current,  // this program's version, understood as a file
    Later,    // written by a later program: read, never written over
    Damaged,  // not such a file, or cut off: what could be read is kept
    Empty,    // nothing but white space
  };
  State state = State::Current;
  PermissionStore store;
  // Damaged: why, for a message.
  std::string reason;
  // Later: the file's version.
  std::int64_t version = kFileVersion;
  // Entries that are not decisions this program knows (kept as texts or
  // left out).
  std::size_t skipped = 0;
};

// Reads a file's text. Time linear in its length, memory linear in what is
// kept; any byte sequence is safe.
ReadText read_text(std::string_view text);

}  // namespace quorila::shell::permissions
