// How several downloads add up to one progress.
#include "shell/desktop/download_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorila::shell::desktop {
namespace {

using State = DownloadUpdate::State;

std::string shown(const DownloadBatch& batch) {
  const auto p = batch.progress();
  if (!p) return "none";
  std::string text = p->percent ? std::to_string(*p->percent) : "indeterminate";
  if (p->failed) text += " failed";
  return text;
}

TEST(DownloadBatch, ProgressOfTheDownloadsThatOverlap) {
  struct Case {
    const char* what;
    std::vector<DownloadUpdate> updates;
    std::vector<std::string> shown;  // after each update
  };
  constexpr std::uint64_t MB = 1000000;
  const std::vector<Case> cases = {
      {"one download",
       {{1, 0, 100, State::Running},
        {1, 40, 100, State::Running},
        {1, 100, 100, State::Running},
        {1, 100, 100, State::Finished}},
       {"none", "40", "100", "none"}},
      {"any byte shows, all of it only at the end",
       {{1, 1, 5 * MB, State::Running}, {1, 5 * MB - 1, 5 * MB, State::Running}},
       {"1", "99"}},
      {"two: what both received against what both will",
       {{1, 50, 100, State::Running},
        {2, 0, 300, State::Running},
        {2, 150, 300, State::Running},
        {1, 100, 100, State::Finished},
        {2, 300, 300, State::Finished}},
       {"50", "13", "50", "63", "none"}},
      {"an unknown size makes it indeterminate while it runs",
       {{1, 10, 100, State::Running},
        {2, 10, std::nullopt, State::Running},
        {2, 20, std::nullopt, State::Finished},
        {1, 50, 100, State::Running}},
       {"10", "indeterminate", "25", "59"}},
      {"a failure marks the batch until it ends; what failed is not waited for",
       {{1, 50, 100, State::Running},
        {2, 10, 100, State::Running},
        {2, 10, 100, State::Failed},
        {1, 100, 100, State::Running},
        {1, 100, 100, State::Finished}},
       {"50", "30", "50 failed", "100 failed", "none"}},
      {"a server that sends more than it said", {{1, 150, 100, State::Running}}, {"100"}},
      {"the next download after the end starts afresh",
       {{1, 100, 100, State::Failed}, {2, 10, 100, State::Running}},
       {"none", "10"}},
      {"late updates of an ended download are ignored",
       {{1, 10, 100, State::Running}, {1, 10, 100, State::Finished}, {1, 50, 100, State::Running}},
       {"10", "none", "none"}},
      {"an end of an unknown download starts nothing", {{7, 100, 100, State::Finished}}, {"none"}},
      {"huge sizes do not overflow",
       {{1, 1ull << 62, 1ull << 63, State::Running},
        {2, 1ull << 62, 1ull << 62, State::Running},
        {3, 1, ~0ull, State::Running}},
       {"50", "67", "29"}},
  };
  for (const auto& c : cases) {
    DownloadBatch batch;
    std::vector<std::string> seen;
    for (const auto& u : c.updates) {
      batch.update(u);
      seen.push_back(shown(batch));
    }
    EXPECT_EQ(seen, c.shown) << c.what;
  }
}

TEST(DownloadBatch, SaysWhetherTheLastBatchFailed) {
  DownloadBatch batch;
  batch.update({1, 10, 100, State::Running});
  batch.update({1, 10, 100, State::Failed});
  EXPECT_TRUE(batch.ended_with_failure());
  batch.update({2, 10, 100, State::Running});
  EXPECT_FALSE(batch.ended_with_failure()) << "a new batch has not failed";
  batch.update({2, 100, 100, State::Finished});
  EXPECT_FALSE(batch.ended_with_failure());
  batch.update({9, 0, 100, State::Failed});
  EXPECT_FALSE(batch.ended_with_failure()) << "the end of a download never started";
}

}  // namespace
}  // namespace quorila::shell::desktop
