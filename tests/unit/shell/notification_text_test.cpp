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

TEST(NotificationText, MarkupIsReadOnlyWhereTheServiceSaysSo) {
  EXPECT_TRUE(reads_body_markup({"actions", "body", "body-markup", "icon-static"}));
  EXPECT_FALSE(reads_body_markup({"actions", "body", "body-hyperlinks", "body-images"}));
  EXPECT_FALSE(reads_body_markup({}));
}

}  // namespace
}  // namespace quorila::shell
