#include "shell/desktop/download_progress.h"

#include <algorithm>

namespace quorila::shell::desktop {

bool DownloadBatch::running() const {
  return std::any_of(downloads_.begin(), downloads_.end(),
                     [](const auto& d) { return d.second.running; });
}

void DownloadBatch::update(const DownloadUpdate& update) {
  auto found = downloads_.find(update.id);
  if (found == downloads_.end()) {
    // An update for a download that is not known yet starts it; one that
    // has already ended (in this batch or before) is not taken again.
    if (update.state != DownloadUpdate::State::Running && !running()) return;
    if (!running()) {
      downloads_.clear();
      failed_ = false;
      ended_failed_ = false;
    }
    found = downloads_.emplace(update.id, Entry{}).first;
  }
  Entry& entry = found->second;
  if (!entry.running) return;
  entry.received = update.received;
  entry.total = update.total;
  switch (update.state) {
    case DownloadUpdate::State::Running:
      break;
    case DownloadUpdate::State::Finished:
      entry.running = false;
      // A finished download has received all there was, whatever its size
      // was said to be.
      entry.total = entry.received;
      break;
    case DownloadUpdate::State::Failed:
      entry.running = false;
      entry.failed = true;
      failed_ = true;
      break;
  }
  if (!running()) {
    ended_failed_ = failed_;
    // The batch is over; its entries stay only to refuse late updates.
  }
}

std::optional<Progress> DownloadBatch::progress() const {
  if (!running()) return std::nullopt;
  // Sizes come from the network: added up without overflow, whatever they say.
  long double received = 0;
  long double total = 0;
  bool known = true;
  for (const auto& [id, entry] : downloads_) {
    // A failed download leaves nothing to wait for.
    if (entry.failed) continue;
    received += static_cast<long double>(entry.received);
    if (!entry.total) {
      known = false;
      continue;
    }
    // A server that sends more than it announced: the download is as good
    // as done, no more than that.
    total += static_cast<long double>(std::max(*entry.total, entry.received));
  }
  if (received == 0) return std::nullopt;
  Progress p;
  p.failed = failed_;
  if (known && total > 0) {
    // Rounded up.
    const long double exact = received * 100.0L / total;
    unsigned percent = static_cast<unsigned>(exact);
    if (static_cast<long double>(percent) < exact) ++percent;
    // All of it only once every download has all of it.
    if (percent >= 100 && received < total) percent = 99;
    p.percent = std::clamp(percent, 1u, 100u);
  }
  return p;
}

}  // namespace quorila::shell::desktop
