#include "shell/environment/notification_text.h"

#include <gtest/gtest.h>

namespace quorila::shell {
namespace {

TEST(NotificationText, ABodyShowsAsThePageWroteIt) {
  const struct {
    const char* body;
    bool markup;
    const char* sent;
  } cases[] = {
      {"Re: Q&A from <tom@example.org>", false, "Re: Q&A from <tom@example.org>"},
      {"Re: Q&A from <tom@example.org>", true, "Re: Q&amp;A from &lt;tom@example.org&gt;"},
      // A page's own link (of any scheme) or image is only text.
      {"<a href=\"file:///etc/passwd\">x</a>", true,
       "&lt;a href=\"file:///etc/passwd\"&gt;x&lt;/a&gt;"},
      {"<img src=\"https://tracker.example/p.png\"/>", true,
       "&lt;img src=\"https://tracker.example/p.png\"/&gt;"},
      // An entity the page wrote stays the page's text, not a character.
      {"&lt;b&gt; &#60;", true, "&amp;lt;b&amp;gt; &amp;#60;"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 'quoted' \"too\"", true,
       "caf\xc3\xa9 \xf0\x9f\x98\x80 'quoted' \"too\""},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_body(c.body, c.markup), c.sent) << c.body << " markup " << c.markup;
  }
}

// A page's text of any length fits in one message on the bus (whose
// daemon drops the connection, and with it the program, over one too
// large): cut to whole characters, before any escape.
TEST(NotificationText, LongTextIsCutToWholeCharacters) {
  const auto times = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e = "\xc3\xa9";
  const struct {
    std::string body;
    bool markup;
    std::string sent;
  } cases[] = {
      {times("a", kMaxNotificationBody), false, times("a", kMaxNotificationBody)},
      {times("a", 40'000'000), false, times("a", kMaxNotificationBody)},
      {times("<", 40'000'000), true, times("&lt;", kMaxNotificationBody)},
      {times(e, kMaxNotificationBody), false, times(e, kMaxNotificationBody / 2)},
      {"a" + times(e, kMaxNotificationBody), true, "a" + times(e, kMaxNotificationBody / 2 - 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_body(c.body, c.markup), c.sent) << c.body.substr(0, 8);
  }
  EXPECT_EQ(notification_title(times("x", 40'000'000)), times("x", kMaxNotificationTitle));
  EXPECT_EQ(notification_title("Re: <Q&A>"), "Re: <Q&A>");
}

TEST(NotificationText, MarkupIsReadOnlyWhereTheServiceSaysSo) {
  EXPECT_TRUE(reads_body_markup({"actions", "body", "body-markup", "icon-static"}));
  EXPECT_FALSE(reads_body_markup({"actions", "body", "body-hyperlinks", "body-images"}));
  EXPECT_FALSE(reads_body_markup({}));
}

}  // namespace
}  // namespace quorila::shell
