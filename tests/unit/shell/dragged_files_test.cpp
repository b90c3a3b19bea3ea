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
      // the scheme alone, and one letter short of it
      {{"file:"}, true},
      {{"file"}, false},
      {{"fil:"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_files(c.uris), c.files) << (c.uris.empty() ? "(none)" : c.uris.front());
  }
}

TEST(DraggedFiles, EveryLineOfTheBytesIsAnEntry) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    std::vector<std::string> entries;
  } cases[] = {
      {"file:///a\r\nhttps://example.org/\r\n", {"file:///a", "https://example.org/"}},
      {"https://example.org/\nfile:///a\n", {"https://example.org/", "file:///a"}},
      // What ends the text for GTK's own reading of the list.
      {"https://example.org/\0\r\nfile:///a\r\n"s, {"https://example.org/", "file:///a"}},
      {"https://example.org/\rfile:///a"s, {"https://example.org/", "file:///a"}},
      {"# a comment\r\n \t file:///a \r\n\r\n", {"# a comment", "file:///a"}},
      {"\xff\r\nfile:///a", {"\xff", "file:///a"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uri_list_entries(c.bytes), c.entries) << c.bytes;
    EXPECT_EQ(names_files(uri_list_entries(c.bytes)), c.bytes.find("file:") != std::string::npos)
        << c.bytes;
  }
}

}  // namespace
}  // namespace quorila::shell
