/*
 * Writes one line to standard error at the first use of each name, with the names and the first
 * time kept in statics under one mutex.
 */
#include "base/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace quorila {
namespace {

double ms_of(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void trace_startup(std::string_view name) {
  // Read before locking, so waiting for another thread does not add to this mark's time.
  const auto now = std::chrono::steady_clock::now();
  static std::mutex mutex;
  static std::vector<std::string> seen;
  static std::chrono::steady_clock::time_point first;
  std::lock_guard lock(mutex);
  for (const auto& s : seen) {
    if (s == name) return;
  }
  if (seen.empty()) first = now;
  seen.emplace_back(name);
  std::fprintf(stderr, "startup-trace %.3f %.3f %.*s\n", ms_of(now - first),
               ms_of(now.time_since_epoch()), static_cast<int>(name.size()), name.data());
  std::fflush(stderr);
}

}  // namespace quorila
