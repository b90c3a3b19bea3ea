// The page-to-host command bridge: the dispatcher that checks a page's
// request (invoke key, origin class, grants) and routes it to the command
// group that owns it, and the two channels requests arrive by: the bridge
// endpoint (POST requests to the "ipc" scheme or host) and the web view's
// message channel.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/local_origin.h"
#include "base/result.h"
#include "config/capabilities.h"
#include "integration/bridge/invoke_key.h"
#include "shell/webview.h"

namespace quorila::integration::bridge {

// Names shared with the page-side bridge script.
inline constexpr std::string_view kPageGlobal = "window.__QUORILA_BRIDGE__";
inline constexpr std::string_view kKeyHeader = "Quorila-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Quorila-Callback";
inline constexpr std::string_view kErrorHeader = "Quorila-Error";
inline constexpr std::string_view kResponseHeader = "Quorila-Response";
inline constexpr std::string_view kChannelIdHeader = "Quorila-Channel-Id";
// The bridge's own group: fetches answers queued for the message channel.
inline constexpr std::string_view kBridgeGroup = "__quorila-bridge";
inline constexpr std::string_view kFetchCommand = "plugin:__quorila-bridge|fetch";
// The largest request body the endpoint accepts; larger ones get 413.
inline constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

// The requesting page: its address and whether it is one of the program's
// own pages.
struct PageOrigin {
  config::OriginClass origin_class = config::OriginClass::Remote;
  std::string url;
};

// Local: the address has the local origin's scheme and host (any port), or
// the scheme of the local origin and a host "<label>.localhost" whose label
// is one of `custom_schemes` other than the local origin's own label. An
// address that does not parse is remote.
PageOrigin classify_page(std::string_view page_url, const assets::LocalOrigin& local_origin,
                         std::span<const std::string> custom_schemes = {});

using Body = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandRequest {
  std::string command;  // the full name, "plugin:opener|open_url"
  std::uint32_t callback = 0, error = 0;
  std::string page_url;  // endpoint: the Origin header; message channel: the document's address
  // False when `page_url` may not be the sending document's address (a
  // message whose engine does not name its sender): the page counts as
  // remote whatever the address.
  bool sender_known = true;
  Body body;
  shell::Headers headers;
  std::string key;
  std::string window_label = "main", webview_label = "main";
};

// A success with JSON or raw bytes, or an error (ok false) with a JSON value
// (always a JSON string here).
struct CommandAnswer {
  bool ok = false;
  Body value;

  static CommandAnswer success(nlohmann::json value) { return {true, std::move(value)}; }
  static CommandAnswer bytes(std::vector<std::uint8_t> value) { return {true, std::move(value)}; }
  static CommandAnswer failure(std::string text) {
    return {false, nlohmann::json(std::move(text))};
  }
};

// Delivers the answer of one request. May be called from any thread, once.
using Answer = std::function<void(CommandAnswer)>;

class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  // The page-visible group name: "window" in "plugin:window|start_dragging".
  virtual std::string_view name() const = 0;
  // False: the group does not know `command`; `answer` is then left alone and
  // the dispatcher answers "Command <command> not found". True: the group has
  // taken the request and calls `answer` (now or later, from any thread).
  virtual bool handle(std::string_view command, CommandRequest& request,
                      std::vector<config::Grant> grants, Answer& answer) = 0;
};

// The permission group key of a page-visible group name: "core:" + name for
// the shell's own groups (window, webview, app, event, path, menu, tray,
// image, resources), the name itself for plugins ("opener").
std::string permission_group_key(std::string_view group_name);

// A command's argument: the member `name` of the request's JSON object.
// Errors: "invalid args `name` for command `command`: command command missing
// required key name", or the same head with "invalid type: <found>, expected
// <wanted>" / "invalid value: ...". A std::optional<U> argument may be
// missing or null. Supported: std::string, bool, integers, double,
// nlohmann::json, std::vector<std::string> and std::optional of those.
template <typename T>
Result<T> argument(const CommandRequest& request, std::string_view command, std::string_view name);

class CommandBridge {
 public:
  CommandBridge(const config::CapabilitySet& capabilities, InvokeKey key,
                assets::LocalOrigin local_origin,
                std::function<void(const std::string&)> log_error /* one stderr line */);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  const InvokeKey& key() const { return key_; }
  const assets::LocalOrigin& local_origin() const { return local_origin_; }

  // The nine core groups and the bridge's own are registered by the
  // constructor; plugins ("opener") are registered by their owners. A second
  // group under a name already taken is ignored (returns false).
  bool register_group(std::unique_ptr<CommandGroup> group);
  // A custom scheme registered by the application; pages under
  // "<local scheme>://<name>.localhost" then count as local. There are none
  // in the program.
  void register_custom_scheme(std::string name);

  // Checks the key (a wrong key: one log line, no answer at all), classifies
  // the page, looks up the grants, checks the permission and routes the
  // request to its group.
  void dispatch(CommandRequest request, Answer answer);

  // One request of the bridge endpoint. `webview_alive` false: 500 "failed
  // to acquire webview reference". Every answer carries
  // Access-Control-Allow-Origin "*" and Access-Control-Expose-Headers naming
  // the answer-status header. `request.body` over kMaxRequestBody: 413.
  void handle_endpoint(shell::SchemeRequest request,
                       std::shared_ptr<shell::SchemeResponder> responder,
                       bool webview_alive = true);

  // One message of the message channel: `message.text` is the JSON of the
  // page's fall-back request, `message.source_url` the page's address (a
  // page that `message.sender_known` does not vouch for is remote).
  // `run_script` runs a script in that page; it may be called from any thread
  // (answers of asynchronous commands come from workers).
  void handle_message(const shell::PageMessage& message,
                      std::function<void(std::string script)> run_script);

  // Queues raw answer bytes for the reserved fetch command; returns the id.
  std::uint32_t queue_answer(std::vector<std::uint8_t> bytes);

 private:
  class FetchGroup;
  std::shared_ptr<CommandGroup> find_group(std::string_view name) const;
  std::optional<std::vector<std::uint8_t>> take_queued(std::uint32_t id);

  const config::CapabilitySet& capabilities_;
  InvokeKey key_;
  assets::LocalOrigin local_origin_;
  std::function<void(const std::string&)> log_error_;

  mutable std::mutex groups_mutex_;
  std::map<std::string, std::shared_ptr<CommandGroup>, std::less<>> groups_;
  mutable std::mutex schemes_mutex_;
  std::vector<std::string> custom_schemes_;
  std::mutex queue_mutex_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> queued_;
  std::uint32_t next_queue_id_ = 0;
};

}  // namespace quorila::integration::bridge
