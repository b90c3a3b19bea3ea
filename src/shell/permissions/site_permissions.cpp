#include "shell/permissions/site_permissions.h"

#include <algorithm>

#include "web/url.h"

namespace quorila::shell::permissions {
namespace {

bool contains(const std::vector<Kind>& kinds, Kind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The kinds a request asks the user about; empty for those never asked.
std::vector<Kind> asked_kinds(const PermissionRequest& request) {
  switch (request.type) {
    case RequestType::Notifications:
      return {Kind::Notifications};
    case RequestType::Location:
      return {Kind::Location};
    case RequestType::ClipboardRead:
      return {Kind::ClipboardRead};
    case RequestType::Media: {
      std::vector<Kind> kinds;
      if (request.video) kinds.push_back(Kind::Camera);
      if (request.audio) kinds.push_back(Kind::Microphone);
      if (request.display) kinds.push_back(Kind::ScreenSharing);
      return kinds;
    }
    default:
      return {};
  }
}

// The Permissions API's names for the kinds.
std::optional<Kind> kind_from_query_name(std::string_view name) {
  if (name == "notifications") return Kind::Notifications;
  if (name == "geolocation") return Kind::Location;
  if (name == "camera") return Kind::Camera;
  if (name == "microphone") return Kind::Microphone;
  if (name == "display-capture") return Kind::ScreenSharing;
  if (name == "clipboard-read") return Kind::ClipboardRead;
  return std::nullopt;
}

// The decision kept for the site's `kind`, as far as it counts.
std::optional<Choice> kept(const PermissionStore& store, const std::string& site, Kind kind) {
  const auto choice = store.get(site, kind);
  if (kind == Kind::ScreenSharing && choice == Choice::Allow) return std::nullopt;
  return choice;
}

std::string_view wish(const std::vector<Kind>& kinds) {
  const bool camera = contains(kinds, Kind::Camera);
  const bool microphone = contains(kinds, Kind::Microphone);
  const bool screen = contains(kinds, Kind::ScreenSharing);
  if (screen && microphone) return "share your screen and use your microphone";
  if (screen) return "share your screen";
  if (camera && microphone) return "use your camera and microphone";
  if (camera) return "use your camera";
  if (microphone) return "use your microphone";
  if (contains(kinds, Kind::Notifications)) return "show notifications";
  if (contains(kinds, Kind::Location)) return "know your location";
  if (contains(kinds, Kind::ClipboardRead)) return "see the text and images you copied";
  return "use a feature of this computer";
}

}  // namespace

std::optional<Site> site_of(std::string_view top_level_url) {
  auto url = web::Url::parse(top_level_url);
  if (!url || !url->has_host() || url->hostname().empty()) return std::nullopt;
  const std::string origin = url->origin();
  if (origin == "null") return std::nullopt;
  return Site{origin, url->host()};
}

Verdict decide(const PermissionRequest& request, std::string_view top_level_url, bool may_ask,
               const PermissionStore& store) {
  switch (request.type) {
    case RequestType::PointerLock:
    case RequestType::Fullscreen:
      return {Outcome::Allow, {}};
    case RequestType::MediaKeySystem:
    case RequestType::StorageAccess:
    case RequestType::Unknown:
      return {Outcome::Refuse, {}};
    default:
      break;
  }
  const auto site = site_of(top_level_url);
  if (!may_ask || !site) return {Outcome::Refuse, {}};
  if (request.type == RequestType::DeviceInfo) {
    const bool media_allowed = store.get(site->origin, Kind::Camera) == Choice::Allow ||
                               store.get(site->origin, Kind::Microphone) == Choice::Allow;
    return {media_allowed ? Outcome::Allow : Outcome::Refuse, {}};
  }
  const std::vector<Kind> kinds = asked_kinds(request);
  if (kinds.empty()) return {Outcome::Refuse, {}};
  bool all_allowed = true;
  for (Kind kind : kinds) {
    const auto choice = kept(store, site->origin, kind);
    if (choice == Choice::Block) return {Outcome::Refuse, {}};
    if (choice != Choice::Allow) all_allowed = false;
  }
  if (all_allowed) return {Outcome::Allow, {}};
  return {Outcome::Ask, kinds};
}

std::vector<Kind> kinds_to_keep(const std::vector<Kind>& kinds, Choice choice) {
  std::vector<Kind> out;
  for (Kind kind : kinds) {
    if (kind != Kind::ScreenSharing || choice == Choice::Block) out.push_back(kind);
  }
  return out;
}

std::string question_text(const Site& site, const std::vector<Kind>& kinds) {
  return site.label + " wants to " + std::string(wish(kinds));
}

std::optional<QueryState> query_state(std::string_view name, std::string_view asking_origin,
                                      std::string_view top_level_url, bool may_ask,
                                      const PermissionStore& store) {
  const auto kind = kind_from_query_name(name);
  if (!kind) return std::nullopt;
  const auto site = site_of(top_level_url);
  // Documents that may never ask (other pages, frames of other origins) are
  // refused without a question, and read so.
  if (!may_ask || !site || site->origin != asking_origin) return QueryState::Denied;
  const auto choice = kept(store, site->origin, *kind);
  if (!choice) return QueryState::Prompt;
  return *choice == Choice::Allow ? QueryState::Granted : QueryState::Denied;
}

}  // namespace quorila::shell::permissions
