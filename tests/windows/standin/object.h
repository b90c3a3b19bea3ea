// Reference-counted objects of the stand-in runtime. An object's count is
// the number of references the program holds: the runtime's own hold none
// (its objects live until the process ends), so at the end every object
// whose count is above zero is one the program leaked, and a Release at
// zero is one the program made once too often.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "record.h"
#include "webview2_stubs.h"

namespace standin {

class Tracked {
 public:
  explicit Tracked(const char* kind);
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  ULONG add_ref();
  ULONG release();
  // "webview#7": the kind and the number of the object, in order of making.
  std::string name() const;
  const char* kind() const { return kind_; }
  // Whether the program holds a reference to the object.
  bool referenced() const;

  // Whether the runtime offers the interface (a scenario can withhold one).
  static bool offered(const char* interface_name);

 protected:
  ~Tracked() = default;

 private:
  friend json tracking_report();
  const char* kind_;
  unsigned id_;
  long references_ = 0;
  long over_releases_ = 0;
};

// The end of the record: leaks, over-releases and unexpected calls.
json tracking_report();
// The interfaces a scenario withholds.
void withhold_interfaces(std::vector<std::string> names);

// A stand-in object implementing interface chain `Stubs` (see
// gen_stubs.py): QueryInterface answers each interface of the chain.
template <typename Stubs>
class Object : public Stubs, public Tracked {
 public:
  explicit Object(const char* kind) : Tracked(kind) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const char* name = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      name = "IUnknown";
    } else {
      const InterfaceId* ids = Stubs::chain();
      for (int i = 0; i < Stubs::kChainLength; ++i) {
        if (IsEqualIID(riid, *ids[i].iid)) name = ids[i].name;
      }
    }
    if (name && offered(name)) {
      *out = static_cast<Stubs*>(this);
      add_ref();
      return S_OK;
    }
    wchar_t text[64] = L"";
    StringFromGUID2(riid, text, 64);
    record({{"call", std::string(kind()) + ".QueryInterface"},
            {"interface", name ? json(name) : json(quorila::narrow(text))},
            {"result", "E_NOINTERFACE"}});
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  // The interface pointer the program is handed.
  Stubs* get() { return this; }
};

// Hands `object` to the program through an out parameter, with a reference.
template <typename I, typename O>
HRESULT hand_out(O* object, I** out) {
  if (!out) return E_POINTER;
  *out = object;
  if (object) object->AddRef();
  return S_OK;
}

}  // namespace standin
