#include "object.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace standin {
namespace {

struct Registry {
  std::mutex lock;
  std::vector<Tracked*> objects;
  std::vector<std::string> withheld;
  std::vector<std::string> unexpected;
};

Registry& registry() {
  static Registry* instance = new Registry;  // still needed while the process ends
  return *instance;
}

}  // namespace

Tracked::Tracked(const char* kind) : kind_(kind) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  id_ = static_cast<unsigned>(r.objects.size() + 1);
  r.objects.push_back(this);
}

ULONG Tracked::add_ref() {
  std::lock_guard guard(registry().lock);
  return static_cast<ULONG>(++references_);
}

ULONG Tracked::release() {
  bool over = false;
  ULONG left = 0;
  {
    std::lock_guard guard(registry().lock);
    if (references_ == 0) {
      ++over_releases_;
      over = true;
    } else {
      left = static_cast<ULONG>(--references_);
    }
  }
  if (over) record({{"call", "runtime.over-release"}, {"object", name()}});
  return left;
}

bool Tracked::referenced() const {
  std::lock_guard guard(registry().lock);
  return references_ > 0;
}

std::string Tracked::name() const { return std::string(kind_) + "#" + std::to_string(id_); }

namespace {

// An interface name as its family and version: "ICoreWebView2Settings9" is
// version 9 of "ICoreWebView2Settings", "ICoreWebView2_22" version 22 of
// "ICoreWebView2_"; a name without a trailing number is version 1 of its own.
std::pair<std::string, int> family_of(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  // "ICoreWebView2" itself is the base of the "ICoreWebView2_" family.
  if (name == "ICoreWebView2") return {"ICoreWebView2_", 1};
  if (digits == name.size()) return {name, 1};
  return {name.substr(0, digits), std::stoi(name.substr(digits))};
}

}  // namespace

bool Tracked::offered(const char* interface_name) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // A runtime is one release: one that lacks a version of an interface
  // lacks every later version of it too (each extends the one before).
  const auto [family, version] = family_of(interface_name);
  return std::none_of(r.withheld.begin(), r.withheld.end(), [&](const std::string& withheld) {
    const auto [withheld_family, withheld_version] = family_of(withheld);
    return withheld_family == family && version >= withheld_version;
  });
}

void withhold_interfaces(std::vector<std::string> names) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.withheld = std::move(names);
}

HRESULT unexpected_call(const char* method) {
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.unexpected.emplace_back(method);
  }
  record({{"call", "runtime.unexpected"}, {"method", method}});
  return E_NOTIMPL;
}

json tracking_report() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  json leaks = json::array();
  json over = json::array();
  for (const Tracked* object : r.objects) {
    if (object->references_ > 0) {
      leaks.push_back({{"object", object->name()}, {"references", object->references_}});
    }
    if (object->over_releases_ > 0) {
      over.push_back({{"object", object->name()}, {"count", object->over_releases_}});
    }
  }
  return {{"call", "runtime.end"},
          {"objects", r.objects.size()},
          {"leaks", leaks},
          {"over_releases", over},
          {"unexpected", r.unexpected}};
}

}  // namespace standin
