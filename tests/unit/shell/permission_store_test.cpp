#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/permissions/permission_store.h"

namespace quorila::shell::permissions {
namespace {

PermissionStore sample() {
  PermissionStore store;
  store.set("https://quorila.test", Kind::Notifications, Choice::Allow);
  store.set("https://quorila.test", Kind::Camera, Choice::Block);
  store.set("https://quorila.test:8443", Kind::ClipboardRead, Choice::Allow);
  return store;
}

// Every decision of `store` as "site kind choice", sites in order.
std::vector<std::string> listed(const PermissionStore& store,
                                const std::vector<std::string>& sites) {
  std::vector<std::string> out;
  for (const auto& site : sites) {
    for (const auto& [kind, choice] : store.decisions(site)) {
      out.push_back(site + " " + std::string(kind_name(kind)) + " " +
                    (choice == Choice::Allow ? "allow" : "block"));
    }
  }
  return out;
}

TEST(PermissionStore, KeepsDecisionsPerSiteAndKind) {
  PermissionStore store = sample();
  EXPECT_EQ(store.get("https://quorila.test", Kind::Notifications), Choice::Allow);
  EXPECT_EQ(store.get("https://quorila.test", Kind::Camera), Choice::Block);
  EXPECT_EQ(store.get("https://quorila.test", Kind::Microphone), std::nullopt);
  EXPECT_EQ(store.get("https://quorila.test:8443", Kind::Notifications), std::nullopt);
  store.set("https://quorila.test", Kind::Camera, Choice::Allow);  // changed, not added
  EXPECT_EQ(store.decisions("https://quorila.test"),
            (std::vector<std::pair<Kind, Choice>>{{Kind::Notifications, Choice::Allow},
                                                  {Kind::Camera, Choice::Allow}}));
  EXPECT_EQ(store.sites_with(Kind::Notifications, Choice::Allow),
            std::vector<std::string>{"https://quorila.test"});
  EXPECT_TRUE(store.sites_with(Kind::Notifications, Choice::Block).empty());

  EXPECT_TRUE(store.clear("https://quorila.test"));
  EXPECT_FALSE(store.clear("https://quorila.test"));
  EXPECT_TRUE(store.decisions("https://quorila.test").empty());
  EXPECT_EQ(store.get("https://quorila.test:8443", Kind::ClipboardRead), Choice::Allow);
}

TEST(PermissionStore, TextRoundTrip) {
  const PermissionStore store = sample();
  const ReadText read = read_text(store.serialize());
  EXPECT_EQ(read.state, ReadText::State::Current);
  EXPECT_EQ(read.store, store);
  EXPECT_EQ(read.skipped, 0u);
  const ReadText empty = read_text(PermissionStore{}.serialize());
  EXPECT_EQ(empty.state, ReadText::State::Current);
  EXPECT_TRUE(empty.store.empty());
  for (Kind kind : kAllKinds) EXPECT_EQ(kind_from_name(kind_name(kind)), kind);
  // Without white space, kinds in their order.
  PermissionStore one;
  one.set("https://a.test", Kind::Camera, Choice::Block);
  one.set("https://a.test", Kind::Notifications, Choice::Allow);
  one.set("https://b.test", Kind::Location, Choice::Allow);
  EXPECT_EQ(one.serialize(),
            R"({"version":1,"sites":{"https://a.test":{"notifications":"allow","camera":"block"},)"
            R"("https://b.test":{"location":"allow"}}})"
            "\n");
}

// What is read from texts not written by this program, entry by entry.
TEST(PermissionStore, ReadsWhatItCanEntryByEntry) {
  using State = ReadText::State;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    const char* what;
    std::string text;
    State state;
    std::vector<std::string> kept;
    std::size_t skipped;
  } cases[] = {
      {"this program's",
       R"({"version": 1, "sites": {"https://a.test": {"camera": "block"}}})",
       State::Current,
       {"https://a.test camera block"},
       0},
      {"version after the sites",
       R"({"sites": {"https://a.test": {"camera": "block"}}, "version": 1})",
       State::Current,
       {"https://a.test camera block"},
       0},
      {"other members of the file are passed over",
       R"({"version": 1, "note": {"sites": {"https://x.test": {"camera": "allow"}}}, "deep": )" +
           deep + R"(, "sites": {"https://a.test": {"camera": "block"}}})",
       State::Current,
       {"https://a.test camera block"},
       0},
      // A site without decisions, or with nothing readable, is followed by
      // others: none of them is lost.
      {"sites without decisions before others",
       R"({"version": 1, "sites": {"https://a.test": {}, "https://b.test": "allow",
           "https://c.test": {"midi": "allow"}, "": {"camera": "allow"},
           "https://d.test": {"camera": "block"}, "https://e.test": {"location": "allow"}}})",
       State::Current,
       {"https://d.test camera block", "https://e.test location allow"},
       3},
      {"a value this program does not know",
       R"({"version": 1, "sites": {"https://a.test": {"camera": "ask", "microphone": "block"},
           "https://b.test": {"location": "allow"}}})",
       State::Current,
       {"https://a.test microphone block", "https://b.test location allow"},
       1},
      {"values that are not texts",
       R"({"version": 1, "sites": {"https://a.test": {"camera": true, "location": ["allow"],
           "microphone": {"v": "allow"}, "notifications": null, "clipboard-read": "allow"}}})",
       State::Current,
       {"https://a.test clipboard-read allow"},
       4},
      {"a later version",
       R"({"version": 2, "sites": {"https://a.test": {"camera": "block",
           "camera-pan": "allow"}}, "profiles": {}})",
       State::Later,
       {"https://a.test camera block"},
       1},
      {"a version beyond any integer",
       R"({"version": 18446744073709551615, "sites": {"https://a.test": {"camera": "block"}}})",
       State::Later,
       {"https://a.test camera block"},
       0},
      {"cut off in a site",
       R"({"version": 1, "sites": {"https://a.test": {"camera": "block"}, "https://b.test": {"location": "allow", "notifi)",
       State::Damaged,
       {"https://a.test camera block", "https://b.test location allow"},
       0},
      {"cut off in a value",
       R"({"version": 1, "sites": {"https://a.test": {"camera": "block", "location": "al)",
       State::Damaged,
       {"https://a.test camera block"},
       0},
      {"cut off, later version",
       R"({"version": 3, "sites": {"https://a.test": {"camera": "block")",
       State::Later,
       {"https://a.test camera block"},
       0},
      {"garbage after the file",
       R"({"version": 1, "sites": {"https://a.test": {"camera": "block"}}} x)",
       State::Damaged,
       {"https://a.test camera block"},
       0},
      {"empty", "", State::Empty, {}, 0},
      {"white space", " \n\t ", State::Empty, {}, 0},
      {"not JSON", "\x89PNG\r\n\x1a\n", State::Damaged, {}, 0},
      {"an array", R"([{"version": 1}])", State::Damaged, {}, 0},
      {"null", "null", State::Damaged, {}, 0},
      {"no version",
       R"({"sites": {"https://a.test": {"camera": "block"}}})",
       State::Damaged,
       {"https://a.test camera block"},
       0},
      {"version 0", R"({"version": 0, "sites": {}})", State::Damaged, {}, 0},
      {"version as a text", R"({"version": "1", "sites": {}})", State::Damaged, {}, 0},
      {"version as an object", R"({"version": {"major": 1}, "sites": {}})", State::Damaged, {}, 0},
      {"no sites", R"({"version": 1})", State::Damaged, {}, 0},
      {"sites as an array",
       R"({"version": 1, "sites": [{"https://a.test": {}}]})",
       State::Damaged,
       {},
       0},
  };
  const std::vector<std::string> sites = {"https://a.test",
                                          "https://b.test",
                                          "https://c.test",
                                          "https://d.test",
                                          "https://e.test",
                                          "https://x.test",
                                          ""};
  for (const auto& c : cases) {
    const ReadText read = read_text(c.text);
    EXPECT_EQ(read.state, c.state) << c.what;
    EXPECT_EQ(listed(read.store, sites), c.kept) << c.what;
    EXPECT_EQ(read.skipped, c.skipped) << c.what;
    if (c.state == State::Damaged) {
      EXPECT_FALSE(read.reason.empty()) << c.what;
    }
    // Whatever was kept is written so that it reads back the same.
    const ReadText again = read_text(read.store.serialize());
    EXPECT_EQ(again.state, State::Current) << c.what;
    EXPECT_EQ(again.store, read.store) << c.what;
  }
}

// The reason a damaged file is reported with: where the text stops being
// JSON (counted from 0; a text cut off stops at its end), or what the file
// lacks.
TEST(PermissionStore, DamagedTextsSayWhy) {
  const std::pair<const char*, std::string> cases[] = {
      {"x", "cut off or not JSON at byte 0"},
      {"\x89PNG\r\n\x1a\n", "cut off or not JSON at byte 0"},
      {" x", "cut off or not JSON at byte 1"},
      {R"({"version": 1, "sites": {}} x)", "cut off or not JSON at byte 28"},
      {R"({"version": 1, "sites": {"https://a.test": {)", "cut off or not JSON at byte 44"},
      {"null", "not a JSON object"},
      {R"([{"version": 1}])", "not a JSON object"},
      {R"({"sites": {}})", "no version"},
      {R"({"version": 0, "sites": {}})", "no version"},
      {R"({"version": 1})", "no \"sites\" object"},
  };
  for (const auto& [text, reason] : cases) {
    const ReadText read = read_text(text);
    EXPECT_EQ(read.state, ReadText::State::Damaged) << text;
    EXPECT_EQ(read.reason, reason) << text;
  }
}

TEST(PermissionStore, EntriesItCannotReadAreWrittenBackUntilReplaced) {
  const ReadText read = read_text(
      R"({"version": 1, "sites": {"https://a.test": {"midi": "allow", "camera": "ask",
          "location": "block"}, "https://b.test": {"midi": "block"}}})");
  PermissionStore store = read.store;
  const ReadText again = read_text(store.serialize());
  EXPECT_NE(again.store.serialize().find(R"("midi":"allow")"), std::string::npos);
  EXPECT_NE(again.store.serialize().find(R"("camera":"ask")"), std::string::npos);
  EXPECT_EQ(again.skipped, 3u);
  // A decision of this program's takes the place of what it could not read.
  store.set("https://a.test", Kind::Camera, Choice::Block);
  EXPECT_EQ(store.serialize().find(R"("camera":"ask")"), std::string::npos);
  EXPECT_EQ(read_text(store.serialize()).store.get("https://a.test", Kind::Camera), Choice::Block);
  // A site with nothing this program knows: no decision to clear, but it
  // goes.
  EXPECT_FALSE(store.clear("https://b.test"));
  EXPECT_EQ(store.serialize().find("https://b.test"), std::string::npos);
}

TEST(PermissionStore, SitesAreWrittenAsJsonTexts) {
  PermissionStore store;
  const std::string odd = "https://a.test\"\\\n\x01";
  store.set(odd, Kind::Camera, Choice::Block);
  store.set("https://\xc3\xa9.test", Kind::Camera, Choice::Block);
  const ReadText read = read_text(store.serialize());
  EXPECT_EQ(read.state, ReadText::State::Current);
  EXPECT_EQ(read.store, store);
}

}  // namespace
}  // namespace quorila::shell::permissions
