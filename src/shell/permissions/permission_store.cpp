#include "shell/permissions/permission_store.h"

#include <nlohmann/json.hpp>

namespace quorila::shell::permissions {
namespace {

struct KindNames {
  Kind kind;
  std::string_view name;
  std::string_view label;
};

constexpr std::array<KindNames, 6> kNames = {{
    {Kind::Notifications, "notifications", "Notifications"},
    {Kind::Location, "location", "Location"},
    {Kind::Camera, "camera", "Camera"},
    {Kind::Microphone, "microphone", "Microphone"},
    {Kind::ScreenSharing, "screen-sharing", "Screen sharing"},
    {Kind::ClipboardRead, "clipboard-read", "Reading the clipboard"},
}};

std::string_view choice_name(Choice choice) { return choice == Choice::Allow ? "allow" : "block"; }

std::optional<Choice> choice_from_name(std::string_view name) {
  if (name == "allow") return Choice::Allow;
  if (name == "block") return Choice::Block;
  return std::nullopt;
}

// Appends `text` as a JSON string. Bytes that are not UTF-8 (never in a
// text read from a file, which the reader checks) become U+FFFD.
void append_string(std::string& out, const std::string& text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string_view kind_name(Kind kind) {
  for (const auto& entry : kNames) {
    if (entry.kind == kind) return entry.name;
  }
  return {};
}

std::optional<Kind> kind_from_name(std::string_view name) {
  for (const auto& entry : kNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::string_view kind_label(Kind kind) {
  for (const auto& entry : kNames) {
    if (entry.kind == kind) return entry.label;
  }
  return {};
}

std::optional<Choice> PermissionStore::get(std::string_view site, Kind kind) const {
  const auto found = sites_.find(site);
  if (found == sites_.end()) return std::nullopt;
  const auto choice = found->second.decisions.find(kind);
  if (choice == found->second.decisions.end()) return std::nullopt;
  return choice->second;
}

void PermissionStore::set(const std::string& site, Kind kind, Choice choice) {
  Entry& entry = sites_[site];
  entry.decisions[kind] = choice;
  if (auto other = entry.others.find(kind_name(kind)); other != entry.others.end()) {
    entry.others.erase(other);
  }
}

bool PermissionStore::clear(std::string_view site) {
  const auto found = sites_.find(site);
  if (found == sites_.end()) return false;
  const bool decided = !found->second.decisions.empty();
  sites_.erase(found);
  return decided;
}

std::vector<std::pair<Kind, Choice>> PermissionStore::decisions(std::string_view site) const {
  std::vector<std::pair<Kind, Choice>> out;
  for (Kind kind : kAllKinds) {
    if (auto choice = get(site, kind)) out.emplace_back(kind, *choice);
  }
  return out;
}

std::vector<std::string> PermissionStore::sites_with(Kind kind, Choice choice) const {
  std::vector<std::string> out;
  for (const auto& [site, entry] : sites_) {
    const auto found = entry.decisions.find(kind);
    if (found != entry.decisions.end() && found->second == choice) out.push_back(site);
  }
  return out;
}

std::string PermissionStore::serialize() const {
  // Written piece by piece (a document built first and dumped would look
  // every member up among those before it), and without white space: the
  // text is never longer than the text its decisions were read from, so
  // what was read within the limit is read in full again.
  std::string out = "{\"version\":" + std::to_string(kFileVersion) + ",\"sites\":{";
  bool first_site = true;
  for (const auto& [site, entry] : sites_) {
    if (!first_site) out += ',';
    first_site = false;
    append_string(out, site);
    out += ":{";
    bool first = true;
    const auto member = [&](const std::string& name, const std::string& value) {
      if (!first) out += ',';
      first = false;
      append_string(out, name);
      out += ':';
      append_string(out, value);
    };
    for (const auto& [kind, choice] : entry.decisions) {
      member(std::string(kind_name(kind)), std::string(choice_name(choice)));
    }
    for (const auto& [name, value] : entry.others) member(name, value);
    out += '}';
  }
  out += "}}\n";
  return out;
}

// Reads a text event by event (nlohmann's SAX interface): nothing is built
// but the store, nesting costs nothing, and what came before an error is
// kept. Only three levels matter: the file's object, its "sites" object and
// the object of one site; every other value is passed over.
class StoreReader {
 public:
  using json = nlohmann::json;

  ReadText finish(std::string_view text) {
    result_.store = std::move(store_);
    if (only_white_space(text)) {
      result_.state = ReadText::State::Empty;
      return std::move(result_);
    }
    if (version_ && *version_ > kFileVersion) {
      result_.state = ReadText::State::Later;
      result_.version = *version_;
      return std::move(result_);
    }
    std::string reason;
    if (!error_.empty()) {
      reason = error_;
    } else if (!object_) {
      reason = "not a JSON object";
    } else if (!version_ || *version_ < 1) {
      reason = "no version";
    } else if (!sites_) {
      reason = "no \"sites\" object";
    }
    if (!reason.empty()) {
      result_.state = ReadText::State::Damaged;
      result_.reason = std::move(reason);
    }
    return std::move(result_);
  }

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t value) { return scalar(value); }
  bool number_unsigned(json::number_unsigned_t value) {
    // Larger than any version of this file: a later program's.
    return scalar(value > static_cast<json::number_unsigned_t>(INT64_MAX)
                      ? INT64_MAX
                      : static_cast<std::int64_t>(value));
  }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }
  bool string(json::string_t& value) { return scalar(std::nullopt, &value); }

  bool key(json::string_t& name) {
    if (skipping_ == 0) key_ = std::move(name);
    return true;
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_ = position > 0 ? "cut off or not JSON at byte " + std::to_string(position - 1)
                          : "not a JSON text";
    return false;
  }

 private:
  enum class Level { Outside, File, Sites, Site };

  bool scalar(std::optional<std::int64_t> integer = std::nullopt,
              const std::string* text = nullptr) {
    if (skipping_ > 0) return true;
    switch (level_) {
      case Level::Outside:
        break;
      case Level::File:
        if (key_ == "version") version_ = integer ? *integer : 0;
        break;
      case Level::Sites:  // a site whose value is not an object
        ++result_.skipped;
        break;
      case Level::Site:
        entry(text);
        break;
    }
    return true;
  }

  void entry(const std::string* text) {
    const auto kind = kind_from_name(key_);
    const auto choice = text ? choice_from_name(*text) : std::nullopt;
    if (kind && choice) {
      store_.set(site_, *kind, *choice);
      return;
    }
    ++result_.skipped;
    if (!text) return;
    // Kept as it was, in place of anything read under the same name.
    auto& entry = store_.sites_[site_];
    if (kind) entry.decisions.erase(*kind);
    entry.others.insert_or_assign(key_, *text);
  }

  bool open(bool object) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    switch (level_) {
      case Level::Outside:
        if (object) {
          object_ = true;
          level_ = Level::File;
          return true;
        }
        break;
      case Level::File:
        if (object && key_ == "sites") {
          sites_ = true;
          level_ = Level::Sites;
          return true;
        }
        if (key_ == "version") version_ = 0;
        break;
      case Level::Sites:
        if (object && !key_.empty()) {
          site_ = std::move(key_);
          level_ = Level::Site;
          return true;
        }
        ++result_.skipped;
        break;
      case Level::Site:
        ++result_.skipped;
        break;
    }
    skipping_ = 1;
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    if (level_ == Level::Site) {
      level_ = Level::Sites;
    } else if (level_ == Level::Sites) {
      level_ = Level::File;
    } else {
      level_ = Level::Outside;
    }
    return true;
  }

  ReadText result_;
  PermissionStore store_;
  Level level_ = Level::Outside;
  // Open containers inside a value that is passed over.
  std::size_t skipping_ = 0;
  std::string key_;
  std::string site_;
  bool object_ = false;
  bool sites_ = false;
  std::optional<std::int64_t> version_;
  std::string error_;
};

ReadText read_text(std::string_view text) {
  StoreReader reader;
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  return reader.finish(text);
}

}  // namespace quorila::shell::permissions
