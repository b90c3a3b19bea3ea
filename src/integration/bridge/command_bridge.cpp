/*
 * Checks the requests that pages make of the host and routes them to command groups.
 * handle_endpoint and handle_message turn their channel's input into a CommandRequest and pass it
 * to dispatch with an Answer that replies on the same channel. dispatch tests the key, the page's
 * origin and its grants before a group sees the request, and the group answers at once or later.
 * Raw bytes bound for the message channel wait in queued_ until the page sends the fetch command.
 * Groups, schemes and the queue have separate mutexes, and dispatch holds none of them while a
 * group runs.
 */
#include "integration/bridge/command_bridge.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "integration/bridge/channel.h"
#include "integration/bridge/core_groups.h"
#include "integration/bridge/endpoint.h"
#include "web/url.h"

namespace quorila::integration::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The views point into the name that was split, so they are valid only as long as that string
// stays in place and unchanged.
struct SplitName {
  bool plugin = false;
  std::string_view group;
  std::string_view command;
};

// "plugin:<group>|<command>[|...]": the group up to the first "|", the
// command up to the next "|" or the end (empty without a "|").
SplitName split_name(std::string_view name) {
  // Without the prefix the whole text is an application command, even if it contains a "|".
  if (!name.starts_with(kPluginPrefix)) return {false, {}, name};
  name.remove_prefix(kPluginPrefix.size());
  const std::size_t bar = name.find('|');
  if (bar == std::string_view::npos) return {true, name, {}};
  std::string_view command = name.substr(bar + 1);
  // "plugin:opener|open_url|x" gives the group "opener" and the command "open_url". With no second
  // "|", find returns npos and substr keeps the rest.
  return {true, name.substr(0, bar), command.substr(0, command.find('|'))};
}

// An Answer that runs at most once, whoever calls it.
Answer once(Answer answer) {
  // std::function has to be copyable and a once_flag is not, so both sit behind shared pointers.
  // Copies of the returned Answer therefore share one flag, and whichever copy is called first
  // uses it up for the others.
  auto shared = std::make_shared<Answer>(std::move(answer));
  auto done = std::make_shared<std::once_flag>();
  return [shared, done](CommandAnswer value) {
    std::call_once(*done, [&] { (*shared)(std::move(value)); });
  };
}

// The "<found>" half of an "invalid type" message. Scalars are quoted with their value, such as
// "integer `5`", while arrays and objects are named by kind alone, which keeps large arguments out
// of the error text.
std::string type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // A string from the host may hold bytes that are not UTF-8. dump would throw on them by
      // default, so they are replaced instead.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Converts one JSON value to T or explains why it cannot. The primary template has no definition,
// so an unsupported type fails to compile.
template <typename T>
struct ArgumentReader;

template <>
struct ArgumentReader<std::string> {
  static Result<std::string> read(const nlohmann::json& v) {
    if (!v.is_string()) return make_error("invalid type: " + type_name(v) + ", expected a string");
    return v.get<std::string>();
  }
};

// bool is an integral type too. This full specialization takes precedence over the integer reader
// below, so 0 and 1 are not accepted as booleans.
template <>
struct ArgumentReader<bool> {
  static Result<bool> read(const nlohmann::json& v) {
    if (!v.is_boolean())
      return make_error("invalid type: " + type_name(v) + ", expected a boolean");
    return v.get<bool>();
  }
};

template <>
struct ArgumentReader<double> {
  static Result<double> read(const nlohmann::json& v) {
    // Integers pass as well: 3 is read as 3.0.
    if (!v.is_number()) return make_error("invalid type: " + type_name(v) + ", expected f64");
    return v.get<double>();
  }
};

// Takes the value as it is, null included. As a std::optional argument null becomes nullopt before
// this reader is reached.
template <>
struct ArgumentReader<nlohmann::json> {
  static Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

// One reader for the integer widths. Numbers are range-checked, never truncated, and a float is a
// type error even when it is whole, as with 1.0.
template <typename Int>
requires std::is_integral_v<Int>
struct ArgumentReader<Int> {
  static std::string expected() {
    return std::string(std::is_signed_v<Int> ? "i" : "u") + std::to_string(sizeof(Int) * 8);
  }
  static Result<Int> read(const nlohmann::json& v) {
    // This test has to come first, because is_number_integer is also true for unsigned values, and
    // one above the int64 maximum would not survive the signed read below.
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      // For std::int32_t, 2147483647 passes and 2147483648 gives "invalid value: integer
      // `2147483648`, expected i32".
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        return static_cast<Int>(n);
      }
      return make_error("invalid value: integer `" + v.dump() + "`, expected " + expected());
    }
    if (v.is_number_integer()) {
      // Values made by the host may be signed even when not negative.
      const auto n = v.get<std::int64_t>();
      // The sign is tested before the cast to unsigned, which would turn -1 into a huge number. A
      // negative value never fits an unsigned Int, so -1 for std::uint32_t is refused.
      const bool fits = n < 0 ? std::is_signed_v<Int> &&
                                    n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())
                              : static_cast<std::uint64_t>(n) <=
                                    static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
      if (fits) return static_cast<Int>(n);
      return make_error("invalid value: integer `" + v.dump() + "`, expected " + expected());
    }
    return make_error("invalid type: " + type_name(v) + ", expected " + expected());
  }
};

// An empty array gives an empty vector. The first item that is not a string fails the whole
// argument, with an error that names the item's type but not its position.
template <>
struct ArgumentReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const nlohmann::json& v) {
    if (!v.is_array()) return make_error("invalid type: " + type_name(v) + ", expected a sequence");
    std::vector<std::string> out;
    for (const nlohmann::json& item : v) {
      Result<std::string> text = ArgumentReader<std::string>::read(item);
      if (!text) return text.error();
      out.push_back(std::move(*text));
    }
    return out;
  }
};

// Lets argument() tell a std::optional from a plain type at compile time.
template <typename T>
struct IsOptional : std::false_type {};
template <typename U>
struct IsOptional<std::optional<U>> : std::true_type {};

}  // namespace

PageOrigin classify_page(std::string_view page_url, const assets::LocalOrigin& local_origin,
                         std::span<const std::string> custom_schemes) {
  // Remote is the starting point, and the early return for an unparsable address or a foreign
  // scheme leaves it so. The address is stored as given, not in its parsed form.
  PageOrigin page{config::OriginClass::Remote, std::string(page_url)};
  Result<web::Url> url = web::Url::parse(page_url);
  if (!url || url->scheme() != local_origin.scheme()) return page;
  const std::string host = url->hostname();
  // The local origin itself, on any port (its start address has none).
  if (url->has_host() && host == local_origin.host()) {
    page.origin_class = config::OriginClass::Local;
    return page;
  }
  // "<scheme name>.localhost" for a custom scheme of the application.
  constexpr std::string_view kLocalhost = ".localhost";
  // The size test demands at least one character before the suffix, so a bare ".localhost" does
  // not count.
  if (host.size() > kLocalhost.size() && host.ends_with(kLocalhost)) {
    const std::string_view label =
        std::string_view(host).substr(0, host.size() - kLocalhost.size());
    // The label has to be a single one: with "app" registered, "app.localhost" matches but
    // "x.app.localhost" does not.
    if (label.find('.') == std::string_view::npos && label != assets::LocalOrigin::kLabel &&
        std::find(custom_schemes.begin(), custom_schemes.end(), label) != custom_schemes.end()) {
      page.origin_class = config::OriginClass::Local;
    }
  }
  return page;
}

std::string permission_group_key(std::string_view group_name) {
  const bool core = std::find(std::begin(kCoreGroups), std::end(kCoreGroups), group_name) !=
                    std::end(kCoreGroups);
  return core ? "core:" + std::string(group_name) : std::string(group_name);
}

template <typename T>
Result<T> argument(const CommandRequest& request, std::string_view command, std::string_view name) {
  // Puts the common head on the reason, so that the readers need not know the argument or the
  // command.
  const auto fail = [&](const std::string& reason) {
    return make_error("invalid args `" + std::string(name) + "` for command `" +
                      std::string(command) + "`: " + reason);
  };
  // Stays null when the body is raw bytes, is not an object or lacks the key. All three are
  // treated as a missing argument.
  const nlohmann::json* value = nullptr;
  if (const auto* body = std::get_if<nlohmann::json>(&request.body); body && body->is_object()) {
    if (const auto it = body->find(std::string(name)); it != body->end()) value = &*it;
  }
  if constexpr (IsOptional<T>::value) {
    // Only a missing or null value becomes nullopt. A present value of the wrong type is still an
    // error.
    if (value == nullptr || value->is_null()) return T(std::nullopt);
    auto read = ArgumentReader<typename T::value_type>::read(*value);
    if (!read) return fail(read.error().message);
    return T(std::move(*read));
  } else {
    if (value == nullptr) {
      return fail("command " + std::string(command) + " missing required key " + std::string(name));
    }
    Result<T> read = ArgumentReader<T>::read(*value);
    if (!read) return fail(read.error().message);
    return read;
  }
}

// The template's body is visible in this source file alone, so other files can link only against
// the types listed here. A new argument type needs a reader above, unless one fits already, and a
// line below.
#define QUORILA_ARGUMENT(T)                                                                  \
  template Result<T> argument<T>(const CommandRequest&, std::string_view, std::string_view); \
  template Result<std::optional<T>> argument<std::optional<T>>(                              \
      const CommandRequest&, std::string_view, std::string_view);
QUORILA_ARGUMENT(std::string)
QUORILA_ARGUMENT(bool)
QUORILA_ARGUMENT(double)
QUORILA_ARGUMENT(nlohmann::json)
QUORILA_ARGUMENT(std::int32_t)
QUORILA_ARGUMENT(std::int64_t)
QUORILA_ARGUMENT(std::uint32_t)
QUORILA_ARGUMENT(std::uint64_t)
QUORILA_ARGUMENT(std::vector<std::string>)
#undef QUORILA_ARGUMENT

// The bridge's own group: hands out answers queued for the message channel.
class CommandBridge::FetchGroup final : public CommandGroup {
 public:
  // The bridge owns this group through groups_, so the reference is good for as long as the bridge
  // exists.
  explicit FetchGroup(CommandBridge& bridge) : bridge_(bridge) {}
  std::string_view name() const override { return kBridgeGroup; }

  bool handle(std::string_view command, CommandRequest& request, std::vector<config::Grant>,
              Answer& answer) override {
    // Nothing has been answered at this point, which is what returning false requires.
    if (command != "fetch") return false;
    const std::string* text = find_header(request.headers, kChannelIdHeader);
    std::uint32_t id = 0;
    if (text == nullptr) {
      answer(CommandAnswer::failure("missing " + std::string(kChannelIdHeader) + " header"));
      return true;
    }
    const char* last = text->data() + text->size();
    const auto [end, status] = std::from_chars(text->data(), last, id);
    std::optional<std::vector<std::uint8_t>> bytes;
    // The whole header must be the number: "12x" stops before the end, and "4294967296" is out of
    // range for 32 bits. Both get the same failure as an unknown id.
    if (status == std::errc() && end == last && !text->empty() && text->front() != '-') {
      bytes = bridge_.take_queued(id);
    }
    if (!bytes) {
      answer(CommandAnswer::failure("no queued answer under that id"));
    } else {
      answer(CommandAnswer::bytes(std::move(*bytes)));
    }
    return true;
  }

 private:
  CommandBridge& bridge_;
};

// `capabilities` is kept by reference and must outlive the bridge. The built-in groups are
// registered here, before an owner can add a plugin, so a plugin cannot take one of their names.
CommandBridge::CommandBridge(const config::CapabilitySet& capabilities, InvokeKey key,
                             assets::LocalOrigin local_origin,
                             std::function<void(const std::string&)> log_error)
    : capabilities_(capabilities),
      key_(std::move(key)),
      local_origin_(std::move(local_origin)),
      log_error_(std::move(log_error)) {
  for (auto& group : make_core_groups()) register_group(std::move(group));
  register_group(std::make_unique<FetchGroup>(*this));
}

CommandBridge::~CommandBridge() = default;

bool CommandBridge::register_group(std::unique_ptr<CommandGroup> group) {
  const std::lock_guard lock(groups_mutex_);
  // The key is a copy, as name() returns a view and the group is moved in the next statement. If
  // the name is taken, emplace inserts nothing and the new group is destroyed.
  const std::string name(group->name());
  return groups_.emplace(name, std::shared_ptr<CommandGroup>(std::move(group))).second;
}

void CommandBridge::register_custom_scheme(std::string name) {
  const std::lock_guard lock(schemes_mutex_);
  custom_schemes_.push_back(std::move(name));
}

// The shared pointer lets the caller use the group after the lock is released, so a handler may
// itself call back into the bridge.
std::shared_ptr<CommandGroup> CommandBridge::find_group(std::string_view name) const {
  const std::lock_guard lock(groups_mutex_);
  const auto it = groups_.find(name);
  return it == groups_.end() ? nullptr : it->second;
}

std::uint32_t CommandBridge::queue_answer(std::vector<std::uint8_t> bytes) {
  const std::lock_guard lock(queue_mutex_);
  // Random ids, so that one page cannot guess what is queued for another.
  std::uint32_t id = 0;
  // Zero and ids still in the queue are drawn again, so the emplace below never meets an existing
  // key and loses its bytes.
  do {
    std::array<std::uint8_t, 4> random{};
    if (fill_random(random)) {
      // The bytes are widened first because a uint8_t is promoted to int, where 0x80 << 24 does
      // not fit. The bytes 0, 0, 1, 2 make 258.
      id = (std::uint32_t{random[0]} << 24) | (std::uint32_t{random[1]} << 16) |
           (std::uint32_t{random[2]} << 8) | random[3];
    } else {
      id = ++next_queue_id_;
    }
  } while (id == 0 || queued_.contains(id));
  queued_.emplace(id, std::move(bytes));
  return id;
}

// Lookup and removal happen under one lock, so an answer is handed out once, and a second fetch of
// the same id finds nothing.
std::optional<std::vector<std::uint8_t>> CommandBridge::take_queued(std::uint32_t id) {
  const std::lock_guard lock(queue_mutex_);
  const auto it = queued_.find(id);
  if (it == queued_.end()) return std::nullopt;
  std::vector<std::uint8_t> bytes = std::move(it->second);
  queued_.erase(it);
  return bytes;
}

void CommandBridge::dispatch(CommandRequest request, Answer answer) {
  // 1. The key: a request without the process's key gets no answer at all.
  if (!key_.matches(request.key)) {
    if (log_error_) {
      log_error_("command request dropped: its invoke key does not match this process's key");
    }
    return;
  }
  // Wrapped after the key check and before the first possible answer, so that the copies made
  // further down share one flag.
  answer = once(std::move(answer));

  // 2. Origin class.
  PageOrigin page;
  {
    const std::lock_guard lock(schemes_mutex_);
    page = classify_page(request.page_url, local_origin_, custom_schemes_);
  }
  // Applied after the classification so that it overrides a local result.
  if (!request.sender_known) page.origin_class = config::OriginClass::Remote;

  // 3. Grants, and 4. the parts of the name.
  const SplitName name = split_name(request.command);
  // Application commands have no group of their own and are looked up together under kAppAclKey.
  const std::string group_key =
      name.plugin ? permission_group_key(name.group) : std::string(config::kAppAclKey);
  const config::GrantQuery query{request.window_label, request.webview_label, page.origin_class,
                                 page.url};
  // Looked up for exempt requests too, since the group receives the grants and may narrow the
  // command by them.
  std::vector<config::Grant> grants = capabilities_.grants(group_key, name.command, query);

  // 5. Permission check, skipped for the fetch command and for application
  // commands of local pages while the application has no permissions.
  const bool exempt = request.command == kFetchCommand ||
                      (!name.plugin && page.origin_class == config::OriginClass::Local &&
                       !capabilities_.has_app_permissions());
  // The exemption compares the full name. "plugin:__quorila-bridge|fetch|x" splits into the same
  // group and command but still needs a grant.
  if (!exempt && grants.empty()) {
    answer(CommandAnswer::failure("Command " + request.command + " not allowed by ACL"));
    return;
  }

  // 6. Route.
  if (!name.plugin) {
    // The application defines no commands of its own.
    answer(CommandAnswer::failure("Command " + request.command + " not found"));
    return;
  }
  const std::shared_ptr<CommandGroup> group = find_group(name.group);
  if (group == nullptr) {
    answer(CommandAnswer::failure("plugin " + std::string(name.group) + " not found"));
    return;
  }
  // A copy, because name.command points into request.command, and the group gets the request by
  // mutable reference and may move that string away before the failure text is built.
  const std::string command(name.command);
  const Answer unknown = answer;  // the group may move `answer` away
  if (!group->handle(command, request, std::move(grants), answer)) {
    unknown(CommandAnswer::failure("Command " + command + " not found"));
  }
}

void CommandBridge::handle_endpoint(shell::SchemeRequest request,
                                    std::shared_ptr<shell::SchemeResponder> responder,
                                    bool webview_alive) {
  // A preflight carries no invoke key or body, so it is answered before the checks below and never
  // reaches dispatch.
  if (request.method == "OPTIONS") {
    responder->respond(endpoint_preflight());
    return;
  }
  if (request.method != "POST") {
    responder->respond(endpoint_failure(405, "only POST and OPTIONS are allowed"));
    return;
  }
  if (!webview_alive) {
    responder->respond(endpoint_failure(500, "failed to acquire webview reference"));
    return;
  }
  if (request.body.size() > kMaxRequestBody) {
    responder->respond(endpoint_failure(413, "request body too large"));
    return;
  }
  Result<CommandRequest> parsed = parse_endpoint_request(request);
  if (!parsed) {
    responder->respond(endpoint_failure(500, parsed.error().message));
    return;
  }
  // The lambda shares ownership of the responder, which keeps it alive until a late answer
  // arrives. With a wrong key the lambda is dropped without being called.
  dispatch(std::move(*parsed),
           [responder](CommandAnswer answer) { responder->respond(endpoint_answer(answer)); });
}

void CommandBridge::handle_message(const shell::PageMessage& message,
                                   std::function<void(std::string script)> run_script) {
  Result<CommandRequest> parsed = parse_channel_message(message.text, message.source_url);
  if (!parsed) {
    // Without a parsed request there are no callback ids to answer to, so the page's console gets
    // the error.
    run_script(console_error_script(parsed.error().message));
    return;
  }
  parsed->sender_known = message.sender_known;
  // Read out now, because the request is moved into dispatch while the answer still needs these.
  // The lambda also holds `this`, so the bridge must outlive the answers that are pending.
  const std::uint32_t callback = parsed->callback;
  const std::uint32_t error = parsed->error;
  const bool fetch = parsed->command == kFetchCommand;
  dispatch(std::move(*parsed), [this, run_script = std::move(run_script), callback, error,
                                fetch](CommandAnswer answer) {
    if (const auto* json = std::get_if<nlohmann::json>(&answer.value)) {
      run_script(callback_script(answer.ok ? callback : error, *json));
      return;
    }
    auto& bytes = std::get<std::vector<std::uint8_t>>(answer.value);
    if (fetch || !answer.ok) {
      // A fetched answer goes into the script itself: fetching it again
      // would only queue it once more.
      run_script(bytes_callback_script(answer.ok ? callback : error, bytes));
      return;
    }
    // The page runs this script, which sends the fetch command with the id. That request comes
    // back through handle_message with `fetch` true, and the bytes then go out inline to the same
    // `callback`.
    run_script(fetch_script(queue_answer(std::move(bytes)), callback, error));
  });
}

}  // namespace quorila::integration::bridge
