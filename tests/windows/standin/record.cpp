/*
 * Gathers calls from any thread into one ordered log: a single mutex covers opening the file,
 * numbering an entry and writing its line, so numbers rise in file order. The first entry opens
 * the file, which then stays open. The main thread's id is stored once, by the first call that
 * sets it, and entries are labelled by comparison with it. The remaining functions convert strings
 * and results to and from JSON and COM forms.
 */
#include "record.h"

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace standin {
namespace {

// Zero means no thread is set yet; until then entries are labelled "other".
std::atomic<DWORD> main_thread{0};

struct Sink {
  std::mutex lock;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool opened = false;
  unsigned long long next = 1;
};

// Never destroyed: the last lines are written while the process ends.
Sink& sink() {
  static Sink* instance = new Sink;
  return *instance;
}

}  // namespace

void set_main_thread() {
  DWORD expected = 0;
  main_thread.compare_exchange_strong(expected, GetCurrentThreadId());
}

bool on_main_thread() { return GetCurrentThreadId() == main_thread.load(); }

void record(json entry) {
  Sink& s = sink();
  std::lock_guard guard(s.lock);
  if (!s.opened) {
    // Set before the attempt, so an absent variable or a failed open is not tried again.
    s.opened = true;
    wchar_t path[MAX_PATH * 4] = L"";
    const DWORD length = GetEnvironmentVariableW(L"QUORILA_STANDIN_RECORD", path, MAX_PATH * 4);
    // A length of the buffer's size or more means the path did not fit.
    if (length > 0 && length < MAX_PATH * 4) {
      s.file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }
  if (s.file == INVALID_HANDLE_VALUE) return;
  entry["seq"] = s.next++;
  entry["thread"] = on_main_thread() ? "main" : "other";
  // Invalid UTF-8 is replaced here; the default handler would throw.
  const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  DWORD written = 0;
  WriteFile(s.file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

json text_or_null(LPCWSTR text) { return text ? json(quorila::narrow(text)) : json(nullptr); }

HRESULT co_string(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  *out = copy;
  if (!copy) return E_OUTOFMEMORY;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return S_OK;
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string hresult_hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

HRESULT parse_hresult(const json& value, HRESULT fallback) {
  if (value.is_number_integer()) return static_cast<HRESULT>(value.get<long long>());
  if (value.is_string()) {
    // Base 0 reads both "0x80070005" and decimal text; text that is no number throws.
    return static_cast<HRESULT>(std::stoul(value.get<std::string>(), nullptr, 0));
  }
  return fallback;
}

}  // namespace standin
