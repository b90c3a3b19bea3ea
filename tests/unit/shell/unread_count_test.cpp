// The unread count in a page's title.
#include "shell/desktop/unread_count.h"

#include <gtest/gtest.h>

#include <string>

namespace quorila::shell::desktop {
namespace {

TEST(UnreadCount, ReadFromTheStartOfTheTitle) {
  struct Case {
    const char* title;
    std::optional<std::string> label;  // none: no count
  };
  const Case cases[] = {
      {"(3) Inbox", "3"},
      {"(1) Chat", "1"},
      {"(3)", "3"},
      {"(007) Agents", "7"},
      {"(99) Inbox", "99"},
      {"(100) Inbox", "99+"},
      {"(99+) Inbox", "99+"},
      {"(5+) Inbox", "5"},
      {"(123456789012345678901234567890) Inbox", "99+"},
      {"(4294967296) Inbox", "99+"},  // 2^32
      {"Inbox", std::nullopt},
      {"", std::nullopt},
      {"(0) Inbox", std::nullopt},
      {"(000)", std::nullopt},
      {"(0+) Inbox", std::nullopt},
      {"Inbox (3)", std::nullopt},
      {" (3) Inbox", std::nullopt},
      {"(3)Inbox", std::nullopt},
      {"(3 new) Inbox", std::nullopt},
      {"(-1) Inbox", std::nullopt},
      {"(x) Inbox", std::nullopt},
      {"() Inbox", std::nullopt},
      {"(3", std::nullopt},
      {"(+) Inbox", std::nullopt},
      {"(\xd9\xa3) Inbox", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {"(3)\xc2\xa0Inbox", std::nullopt},  // no-break space
  };
  for (const auto& c : cases) {
    const auto count = unread_count_in_title(c.title);
    EXPECT_EQ(count ? std::optional<std::string>(count->label()) : std::nullopt, c.label)
        << c.title;
  }
}

TEST(UnreadCount, DescribedForScreenReaders) {
  EXPECT_EQ(unread_count_in_title("(3) Inbox")->description(), "3 unread");
  EXPECT_EQ(unread_count_in_title("(250) Inbox")->description(), "99+ unread");
}

}  // namespace
}  // namespace quorila::shell::desktop
