// Small COM pieces for the web view: completion and event handler objects
// around a std::function, and ownership of strings the engine allocates.
// The SDK's interfaces carry no compiler-known GUIDs under mingw, so every
// interface identifier is passed explicitly (the IID_ constants).
#pragma once

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/wide.h"

namespace quorila::shell::com {

// IUnknown for a reference-counted object of ours that implements the one
// interface `I` (whose identifier is `iid`). Objects start with one
// reference, which whoever made them owns (see adopt below).
template <typename I>
class Object : public I {
 public:
  explicit Object(const IID& iid) : iid_(iid) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;

 private:
  const IID iid_;
  std::atomic<ULONG> references_{1};
};

// A handler object for interface `I`, whose single method is
// `HRESULT Invoke(Args...)`, around a function. The function runs on the
// thread that calls Invoke (for the engine: the main thread).
template <typename I, typename Method = decltype(&I::Invoke)>
class Handler;

template <typename I, typename... Args>
class Handler<I, HRESULT (I::*)(Args...)> final : public Object<I> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  Handler(const IID& iid, Function function) : Object<I>(iid), function_(std::move(function)) {}

  // Nothing thrown by the function reaches the caller (the engine): it
  // becomes a failed call.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_ ? function_(args...) : S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  ~Handler() override = default;

  Function function_;
};

// Takes over the reference `object` came with. (mingw's ComPtr::Attach adds
// a reference of its own, so it cannot be used for this.)
template <typename I>
Microsoft::WRL::ComPtr<I> adopt(I* object) {
  Microsoft::WRL::ComPtr<I> owner;
  *owner.GetAddressOf() = object;
  return owner;
}

// A new handler object, held by the returned pointer.
template <typename I, typename F>
Microsoft::WRL::ComPtr<I> make_handler(const IID& iid, F&& function) {
  return adopt<I>(new Handler<I>(iid, std::forward<F>(function)));
}

// A string the engine allocated with CoTaskMemAlloc, freed on destruction.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(value_); }

  LPWSTR* put() {
    CoTaskMemFree(value_);
    value_ = nullptr;
    return &value_;
  }
  std::wstring_view view() const {
    return value_ ? std::wstring_view(value_) : std::wstring_view();
  }
  std::string utf8() const { return narrow(view()); }

 private:
  LPWSTR value_ = nullptr;
};

// A copy of `text` the caller of a COM getter frees with CoTaskMemFree.
inline HRESULT co_string_copy(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  *out = copy;
  if (!copy) return E_OUTOFMEMORY;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return S_OK;
}

}  // namespace quorila::shell::com
