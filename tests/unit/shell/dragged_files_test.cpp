#include "shell/environment/dragged_files.h"

#include <gtest/gtest.h>

namespace quorila::shell {
namespace {

TEST(DraggedFiles, OnlyFileEntriesAreFiles) {
  const struct {
    std::vector<std::string> uris;
    bool files;
  } cases[] = {
      {{"file:///home/user/secret.txt"}, true},
      {{"FILE:///home/user/secret.txt"}, true},
      {{"file://localhost/home/user/a%20b.txt"}, true},
      // A link dragged from a browser, with a file among links.
      {{"https://example.org/shared?id=7", "file:///etc/passwd"}, true},
      {{"https://example.org/shared?id=7"}, false},
      {{"http://example.org/", "mailto:someone@example.org"}, false},
      {{"filesystem:https://example.org/temporary/x"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_files(c.uris), c.files) << (c.uris.empty() ? "(none)" : c.uris.front());
  }
}

}  // namespace
}  // namespace quorila::shell
