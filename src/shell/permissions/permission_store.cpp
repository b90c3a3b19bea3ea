#include "shell/permissions/permission_store.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quorila::shell::permissions {
namespace {

constexpr int kVersion = 1;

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

// A name for the temporary file that no other writer uses at the same time
// (two running copies of the program may save at once).
std::string temporary_suffix() {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto address = reinterpret_cast<std::uintptr_t>(&counter);
  std::ostringstream out;
  out << ".tmp-" << std::hex << now << '-' << address << '-' << counter++;
  return out.str();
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
  const auto choice = found->second.find(kind);
  if (choice == found->second.end()) return std::nullopt;
  return choice->second;
}

void PermissionStore::set(const std::string& site, Kind kind, Choice choice) {
  sites_[site][kind] = choice;
}

bool PermissionStore::clear(std::string_view site) {
  const auto found = sites_.find(site);
  if (found == sites_.end()) return false;
  sites_.erase(found);
  return true;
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
  for (const auto& [site, kinds] : sites_) {
    const auto found = kinds.find(kind);
    if (found != kinds.end() && found->second == choice) out.push_back(site);
  }
  return out;
}

std::string PermissionStore::serialize() const {
  nlohmann::ordered_json sites = nlohmann::ordered_json::object();
  for (const auto& [site, kinds] : sites_) {
    if (kinds.empty()) continue;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (Kind kind : kAllKinds) {
      const auto found = kinds.find(kind);
      if (found != kinds.end()) entry[std::string(kind_name(kind))] = choice_name(found->second);
    }
    sites[site] = std::move(entry);
  }
  nlohmann::ordered_json file = {{"version", kVersion}, {"sites", std::move(sites)}};
  return file.dump(2) + "\n";
}

Result<PermissionStore> PermissionStore::parse(std::string_view text) {
  nlohmann::json file = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (file.is_discarded()) return make_error("not a JSON text");
  if (!file.is_object()) return make_error("not a JSON object");
  const auto version = file.find("version");
  if (version == file.end() || !version->is_number_integer() || *version != kVersion) {
    return make_error("unknown version");
  }
  const auto sites = file.find("sites");
  if (sites == file.end() || !sites->is_object()) return make_error("no \"sites\" object");
  PermissionStore store;
  for (const auto& [site, kinds] : sites->items()) {
    if (site.empty() || !kinds.is_object()) return make_error("bad entry for \"" + site + "\"");
    for (const auto& [name, value] : kinds.items()) {
      if (!value.is_string()) return make_error("bad decision for \"" + site + "\"");
      const auto& text_value = value.get_ref<const std::string&>();
      std::optional<Choice> choice;
      if (text_value == "allow") choice = Choice::Allow;
      if (text_value == "block") choice = Choice::Block;
      if (!choice) return make_error("bad decision \"" + text_value + "\" for \"" + site + "\"");
      if (auto kind = kind_from_name(name)) store.set(site, *kind, *choice);
    }
  }
  return store;
}

LoadedStore load_store(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    if (!error) return {};
    return {{}, Error{"cannot read " + file.string() + ": " + error.message()}};
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || in.bad()) return {{}, Error{"cannot read " + file.string()}};
  auto store = PermissionStore::parse(text.str());
  if (!store) return {{}, Error{"damaged " + file.string() + ": " + store.error().message}};
  return {std::move(*store), std::nullopt};
}

Result<void> save_store(const PermissionStore& store, const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary += temporary_suffix();
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << store.serialize();
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return make_error("cannot write " + temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return make_error("cannot replace " + file.string() + ": " + error.message());
  }
  return {};
}

}  // namespace quorila::shell::permissions
