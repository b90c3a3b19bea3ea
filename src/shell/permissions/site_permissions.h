// Web permissions (notifications, camera, location and the like) on engines
// that leave the question to the host: which requests are put to the user,
// which are answered silently, and what a page may read back. The answers
// the user gives are kept per site in a PermissionStore.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/permissions/permission_store.h"

namespace quorila::shell::permissions {

// What an engine reports a page to ask for.
enum class RequestType {
  Notifications,
  Location,
  Media,  // camera, microphone or the screen, in any combination
  ClipboardRead,
  PointerLock,
  Fullscreen,
  MediaKeySystem,  // DRM
  StorageAccess,
  DeviceInfo,  // names of the capture devices
  Unknown,
};

struct PermissionRequest {
  RequestType type = RequestType::Unknown;
  // Media only.
  bool audio = false;
  bool video = false;
  bool display = false;
};

// The site a decision belongs to: the origin of the committed top-level
// page, and how a user reads it (its host, with the port when that is not
// the scheme's default). Empty for an address without an origin of its own.
struct Site {
  std::string origin;
  std::string label;
};
std::optional<Site> site_of(std::string_view top_level_url);

enum class Outcome { Ask, Allow, Refuse };

struct Verdict {
  Outcome outcome = Outcome::Refuse;
  // Ask: what the user is asked about, and their decision is kept for each.
  std::vector<Kind> kinds;
};

// Decides a request of the page whose committed top-level address is
// `top_level_url`. `may_ask`: whether that page is one of the pages that
// may ask at all (the service's). Pointer lock and the Fullscreen API are
// allowed without asking; DRM, storage access and unknown kinds are refused.
// The rest are asked unless a decision is kept: one block refuses, an allow
// for every kind allows. Device names are given where the camera or the
// microphone is allowed.
Verdict decide(const PermissionRequest& request, std::string_view top_level_url, bool may_ask,
               const PermissionStore& store);

// What is kept of the user's answer `choice` to a question about `kinds`:
// all of them, except that screen sharing is kept only when blocked. A
// share is asked for each time (an allow kept by an earlier program counts
// as no decision).
std::vector<Kind> kinds_to_keep(const std::vector<Kind>& kinds, Choice choice);

// The question put to the user, e.g. "quorila.test wants to show
// notifications".
std::string question_text(const Site& site, const std::vector<Kind>& kinds);

// What navigator.permissions.query() answers for the permission named `name`
// (the Permissions API's names) asked by a document of `asking_origin`
// inside the top-level page `top_level_url`. Nothing for names that are not
// one of the kinds here (the engine answers those itself).
enum class QueryState { Granted, Denied, Prompt };
std::optional<QueryState> query_state(std::string_view name, std::string_view asking_origin,
                                      std::string_view top_level_url, bool may_ask,
                                      const PermissionStore& store);

}  // namespace quorila::shell::permissions
