#include <gtest/gtest.h>

#include "shell/permissions/site_permissions.h"

namespace quorila::shell::permissions {
namespace {

constexpr const char* kService = "https://quorila.test:48443/inbox";
constexpr const char* kSite = "https://quorila.test:48443";

PermissionRequest media(bool audio, bool video, bool display = false) {
  return {RequestType::Media, audio, video, display};
}

TEST(PermissionDecision, WhatIsAskedAllowedOrRefused) {
  PermissionStore kept;
  kept.set(kSite, Kind::Notifications, Choice::Allow);
  kept.set(kSite, Kind::Location, Choice::Block);
  kept.set(kSite, Kind::Camera, Choice::Allow);
  kept.set("https://other.test", Kind::Microphone, Choice::Allow);
  const PermissionStore none;

  const struct {
    const char* what;
    PermissionRequest request;
    const char* top_level;
    bool may_ask;
    const PermissionStore& store;
    Outcome outcome;
    std::vector<Kind> asked;
  } cases[] = {
      // Asked when nothing is kept.
      {"notifications",
       {RequestType::Notifications},
       kService,
       true,
       none,
       Outcome::Ask,
       {Kind::Notifications}},
      {"location", {RequestType::Location}, kService, true, none, Outcome::Ask, {Kind::Location}},
      {"clipboard",
       {RequestType::ClipboardRead},
       kService,
       true,
       none,
       Outcome::Ask,
       {Kind::ClipboardRead}},
      {"camera and microphone: one question",
       media(true, true),
       kService,
       true,
       none,
       Outcome::Ask,
       {Kind::Camera, Kind::Microphone}},
      {"microphone", media(true, false), kService, true, none, Outcome::Ask, {Kind::Microphone}},
      {"screen",
       media(false, false, true),
       kService,
       true,
       none,
       Outcome::Ask,
       {Kind::ScreenSharing}},
      {"media naming no device", media(false, false), kService, true, none, Outcome::Refuse, {}},
      // Answered silently, whoever asks.
      {"pointer lock",
       {RequestType::PointerLock},
       "https://example.org/",
       false,
       none,
       Outcome::Allow,
       {}},
      {"fullscreen", {RequestType::Fullscreen}, kService, true, none, Outcome::Allow, {}},
      {"DRM", {RequestType::MediaKeySystem}, kService, true, kept, Outcome::Refuse, {}},
      {"storage access", {RequestType::StorageAccess}, kService, true, kept, Outcome::Refuse, {}},
      {"unknown", {RequestType::Unknown}, kService, true, kept, Outcome::Refuse, {}},
      // Who may ask.
      {"another page",
       {RequestType::Notifications},
       "https://example.org/",
       false,
       none,
       Outcome::Refuse,
       {}},
      {"connecting page",
       {RequestType::Notifications},
       "quorila://localhost/",
       false,
       none,
       Outcome::Refuse,
       {}},
      {"no committed page", {RequestType::Location}, "", true, none, Outcome::Refuse, {}},
      {"opaque origin",
       {RequestType::Location},
       "data:text/html,x",
       true,
       none,
       Outcome::Refuse,
       {}},
      // Kept decisions.
      {"kept allow", {RequestType::Notifications}, kService, true, kept, Outcome::Allow, {}},
      {"kept block", {RequestType::Location}, kService, true, kept, Outcome::Refuse, {}},
      {"kept for another site only",
       media(true, false),
       kService,
       true,
       kept,
       Outcome::Ask,
       {Kind::Microphone}},
      {"kept for another port",
       {RequestType::Notifications},
       "https://quorila.test/",
       true,
       kept,
       Outcome::Ask,
       {Kind::Notifications}},
      {"one of two allowed: asked about both",
       media(true, true),
       kService,
       true,
       kept,
       Outcome::Ask,
       {Kind::Camera, Kind::Microphone}},
      {"a kept allow does not let another page ask",
       {RequestType::Notifications},
       kService,
       false,
       kept,
       Outcome::Refuse,
       {}},
      // Device names follow the camera and the microphone.
      {"device names with camera allowed",
       {RequestType::DeviceInfo},
       kService,
       true,
       kept,
       Outcome::Allow,
       {}},
      {"device names otherwise",
       {RequestType::DeviceInfo},
       kService,
       true,
       none,
       Outcome::Refuse,
       {}},
  };
  for (const auto& c : cases) {
    const Verdict verdict = decide(c.request, c.top_level, c.may_ask, c.store);
    EXPECT_EQ(verdict.outcome, c.outcome) << c.what;
    EXPECT_EQ(verdict.kinds, c.asked) << c.what;
  }

  PermissionStore one_blocked;
  one_blocked.set(kSite, Kind::Camera, Choice::Allow);
  one_blocked.set(kSite, Kind::Microphone, Choice::Block);
  EXPECT_EQ(decide(media(true, true), kService, true, one_blocked).outcome, Outcome::Refuse);
  one_blocked.set(kSite, Kind::Microphone, Choice::Allow);
  EXPECT_EQ(decide(media(true, true), kService, true, one_blocked).outcome, Outcome::Allow);
}

// Screen sharing is asked for each time: only a block is kept, and an allow
// kept by an earlier program counts for nothing.
TEST(PermissionDecision, ScreenSharingIsKeptOnlyWhenBlocked) {
  const struct {
    std::vector<Kind> kinds;
    Choice choice;
    std::vector<Kind> kept;
  } answers[] = {
      {{Kind::ScreenSharing}, Choice::Allow, {}},
      {{Kind::ScreenSharing, Kind::Microphone}, Choice::Allow, {Kind::Microphone}},
      {{Kind::ScreenSharing, Kind::Microphone},
       Choice::Block,
       {Kind::ScreenSharing, Kind::Microphone}},
      {{Kind::Camera, Kind::Microphone}, Choice::Allow, {Kind::Camera, Kind::Microphone}},
      {{Kind::Notifications}, Choice::Block, {Kind::Notifications}},
  };
  for (const auto& a : answers) EXPECT_EQ(kinds_to_keep(a.kinds, a.choice), a.kept);

  PermissionStore earlier;
  earlier.set(kSite, Kind::ScreenSharing, Choice::Allow);
  earlier.set(kSite, Kind::Microphone, Choice::Allow);
  EXPECT_EQ(decide(media(false, false, true), kService, true, earlier).outcome, Outcome::Ask);
  EXPECT_EQ(decide(media(true, false, true), kService, true, earlier).kinds,
            (std::vector<Kind>{Kind::Microphone, Kind::ScreenSharing}));
  EXPECT_EQ(query_state("display-capture", kSite, kService, true, earlier), QueryState::Prompt);
  PermissionStore blocked;
  blocked.set(kSite, Kind::ScreenSharing, Choice::Block);
  EXPECT_EQ(decide(media(false, false, true), kService, true, blocked).outcome, Outcome::Refuse);
  EXPECT_EQ(query_state("display-capture", kSite, kService, true, blocked), QueryState::Denied);
}

TEST(PermissionDecision, SitesReadAsUsersReadThem) {
  const struct {
    const char* url;
    const char* origin;
    const char* label;
  } cases[] = {
      {"https://quorila.test:48443/a?b#c", "https://quorila.test:48443", "quorila.test:48443"},
      {"https://quorila.test:443/", "https://quorila.test", "quorila.test"},
      {"http://QUORILA.test/", "http://quorila.test", "quorila.test"},
      {"https://xn--fa-hia.de/", "https://xn--fa-hia.de", "xn--fa-hia.de"},
  };
  for (const auto& c : cases) {
    const auto site = site_of(c.url);
    ASSERT_TRUE(site) << c.url;
    EXPECT_EQ(site->origin, c.origin);
    EXPECT_EQ(site->label, c.label);
  }
  for (const char* none : {"", "data:text/html,x", "about:blank", "not a url"}) {
    EXPECT_FALSE(site_of(none)) << none;
  }
}

TEST(PermissionDecision, QuestionsInPlainWords) {
  const Site site{"https://quorila.test", "quorila.test"};
  const struct {
    std::vector<Kind> kinds;
    const char* text;
  } cases[] = {
      {{Kind::Notifications}, "quorila.test wants to show notifications"},
      {{Kind::Location}, "quorila.test wants to know your location"},
      {{Kind::Camera, Kind::Microphone}, "quorila.test wants to use your camera and microphone"},
      {{Kind::Camera}, "quorila.test wants to use your camera"},
      {{Kind::Microphone}, "quorila.test wants to use your microphone"},
      {{Kind::ScreenSharing}, "quorila.test wants to share your screen"},
      {{Kind::ClipboardRead}, "quorila.test wants to see the text and images you copied"},
  };
  for (const auto& c : cases) EXPECT_EQ(question_text(site, c.kinds), c.text);
}

TEST(PermissionDecision, QueriesReadTheKeptDecisions) {
  PermissionStore kept;
  kept.set(kSite, Kind::Notifications, Choice::Allow);
  kept.set(kSite, Kind::Location, Choice::Block);
  const struct {
    const char* name;
    const char* asking;
    const char* top_level;
    bool may_ask;
    std::optional<QueryState> state;
  } cases[] = {
      {"notifications", kSite, kService, true, QueryState::Granted},
      {"geolocation", kSite, kService, true, QueryState::Denied},
      {"camera", kSite, kService, true, QueryState::Prompt},
      {"microphone", kSite, kService, true, QueryState::Prompt},
      {"clipboard-read", kSite, kService, true, QueryState::Prompt},
      // A frame of another origin, or a page that may not ask, reads denied.
      {"notifications", "https://other.test", kService, true, QueryState::Denied},
      {"camera", "quorila://localhost", "quorila://localhost/", false, QueryState::Denied},
      // Names that are none of the kinds are left to the engine.
      {"midi", kSite, kService, true, std::nullopt},
      {"", kSite, kService, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_state(c.name, c.asking, c.top_level, c.may_ask, kept), c.state)
        << c.name << " from " << c.asking;
  }
}

}  // namespace
}  // namespace quorila::shell::permissions
