// How the downloads that run at one time add up to one progress on the
// taskbar button or launcher icon.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace quorila::shell::desktop {

// One download's state, as the engine reports it.
struct DownloadUpdate {
  enum class State { Running, Finished, Failed };
  std::uint64_t id = 0;  // unique among the program's downloads
  std::uint64_t received = 0;
  // The size the server announced; unset when it did not say.
  std::optional<std::uint64_t> total;
  State state = State::Running;
};

// What the taskbar shows of the downloads.
struct Progress {
  // Hundredths done, 1 to 100; unset when some running download's size is
  // unknown (the taskbar shows that something runs, not how far).
  std::optional<unsigned> percent;
  // A download of this batch has failed.
  bool failed = false;

  friend bool operator==(const Progress&, const Progress&) = default;
};

// The downloads that overlap in time form a batch: its progress is what all
// of them have received against what all of them will, so that one
// finishing does not make the bar jump back. The batch ends when the last
// of them has ended; the next download starts a new one.
class DownloadBatch {
 public:
  // Takes an update (updates of unknown or ended downloads are ignored).
  void update(const DownloadUpdate& update);
  // What to show now: nothing while no download runs, and nothing until
  // the batch has received its first byte (a download that fails at once
  // shows nothing). Percent is rounded up, so that any byte shows and 100
  // means all of it.
  std::optional<Progress> progress() const;
  // Whether the batch that ended last had a failure (cleared when the next
  // batch starts).
  bool ended_with_failure() const { return ended_failed_; }

 private:
  struct Entry {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    bool running = true;
    bool failed = false;
  };
  bool running() const;

  std::map<std::uint64_t, Entry> downloads_;
  bool failed_ = false;
  bool ended_failed_ = false;
};

}  // namespace quorila::shell::desktop
