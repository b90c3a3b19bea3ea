// A stand-in for the web view runtime and its loader, for tests of the real
// program under Wine: it renders nothing, records every call the program
// makes on it (record.h) and plays a scenario.
//
// The scenario is a JSON object in the file named by
// QUORILA_STANDIN_SCENARIO (none: an installed runtime and no events):
//   "runtime":     "missing" makes the version query fail
//   "environment": {"result": HRESULT, "at": "call" | "completion",
//                   "creation": N (only the Nth environment; else every one)}
//   "controller":  {"result": HRESULT, "at": "call" | "completion",
//                   "creation": N (only the Nth controller)}
//   "scripts":     {"result": HRESULT, "creation": N (only the Nth web
//                   view's)} for every start-up script's completion
//   "controller_options": "empty" makes the environment hand out no
//                  controller options, with success
//   "while_preparing": {"kind", "reason", "exit_code", "late_completions":
//                  bool} raises a process failure on the first web view as
//                  soon as it adds its first start-up script, before any
//                  script is confirmed; that web view's scripts are then
//                  confirmed only once the next web view adds its first
//                  one (late_completions), or never
//   "withhold":    interface names QueryInterface does not answer; a
//                  runtime that lacks one version of an interface lacks
//                  every later version too (object.cpp)
//   "drop_target": "browser process" keeps the runtime's drop target on a
//                  window of the browser process, out of the program's
//                  reach (drag.cpp)
//   "browser_exited": "first" raises BrowserProcessExited before
//                  ProcessFailed; otherwise the browser's data folder is
//                  released "release_turns" (20) turns of the message loop
//                  after ProcessFailed, and controllers made meanwhile fail
//                  with ERROR_BUSY (see BrowserProcess)
//   "origin_header": "withheld" leaves the Origin header out of the
//                  requests the program sees (see Player::request)
//   "capture":     a regular expression whose first group is taken from the
//                  first start-up script it matches; "${captured}" in a
//                  step's address, header values, body or message text
//                  stands for it
//   "steps":       events raised in order once the program has navigated
//                  for the first time, after that navigation's own events:
//     {"step": "navigation", "uri", "user": bool, "redirect": bool,
//      "redirect_to": uri (the server redirects there, same navigation),
//      "completed": {"success": bool, "status": WebErrorStatus,
//                    "http_status": int} (NavigationCompleted is raised
//      only where a step asks for it),
//      "close_window_inside": bool (the window is asked to close inside the
//      handler), "destroy_window_inside": bool (it is destroyed there)}
//     {"step": "new-window", "uri", "user": bool, "features": {...}}
//     {"step": "request", "uri", "method", "headers": [[name, value]...],
//      "body", "context": "document" | "script" | ...}
//     {"step": "download", "uri", "path"}
//     {"step": "message", "text", "source"}   (a page posts a text)
//     {"step": "close-request"}
//     {"step": "process-failed", "kind", "reason", "exit_code", "description",
//      "await_navigation": bool (the step ends when the program next
//      navigates, as it does once it has made its web view afresh)}
//     {"step": "unsaved", "answers": ["stay" | "leave", ...]}   the page's
//      beforeunload handler objects from now on; the user answers the
//      runtime's question for each navigation the program asks for, in turn
//      (before the navigation's NavigationStarting, or with the scenario's
//      "beforeunload": "after-starting" after it: a stay then completes the
//      navigation cancelled). The program's navigations to "about:"
//      addresses complete at once, successfully.
//     {"step": "hang", "interval_ms" (15000), "for_ms" (none: until the
//      page's process is ended)}   the page's main thread stops: the
//      runtime reports it unresponsive at once and again every interval_ms
//      by itself while the hang lasts (see Player::hang)
//     {"step": "answer-question", "button", "after_ms", "await_navigation"}
//      the user presses the button of that text in the dialog the program's
//      window shows
//     {"step": "close-window", "destroy": bool}   (the user closes the
//      program's window; "destroy": the window is destroyed at once)
//     {"step": "minimise"}, {"step": "restore"}   (the user does that)
//     {"step": "wait", "ms"}     (time passes, the message loop running)
//     {"step": "drag", "data": "text" | "files", "end": "drop" | "leave"}
//   Cross-origin requests that need one get their CORS preflight first.
//   A step waits for the program to finish the event (its deferral
//   completed) before the next one runs, unless it has "pending": true:
//   then the next step runs at once, in the same turn of the message loop.
//   After the last step the program's window is closed.
//
// Events and completions reach the program on the thread that created the
// environment, through that thread's message loop, as the runtime's do.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "drag.h"
#include "object.h"
#include "record.h"
#include "taskbar.h"

namespace standin {
namespace {

// The message's lparam carries a heap-allocated function, which whoever receives the message must
// delete.
constexpr UINT kTaskMessage = WM_APP + 7;
constexpr wchar_t kWindowClass[] = L"QuorilaStandInRuntime";
constexpr wchar_t kBrowserVersion[] = L"146.0.3856.49";

// Falls back to an empty object in every case, so callers can look up keys without checking for
// failure. An unset variable, or a path too long for the buffer, does so silently; a file that
// cannot be opened or parsed also leaves a line in the record, which is how to tell a broken
// scenario from an absent one.
json load_scenario() {
  wchar_t path[MAX_PATH * 4] = L"";
  const DWORD length = GetEnvironmentVariableW(L"QUORILA_STANDIN_SCENARIO", path, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    record({{"call", "runtime.scenario-missing"}, {"path", quorila::narrow(path)}});
    return json::object();
  }
  try {
    return json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  } catch (const std::exception& e) {
    record({{"call", "runtime.scenario-invalid"}, {"error", e.what()}});
    return json::object();
  }
}

// The scenario is read once, on first use, and the object is kept for the life of the process, so
// references into it stay valid. The withheld interfaces are registered in the same step. Both
// exported functions get here before the first runtime object is made, so the list is in place
// before the program can query one.
const json& scenario() {
  static const json* loaded = [] {
    auto* value = new json(load_scenario());
    if (value->contains("withhold")) {
      withhold_interfaces(value->at("withhold").get<std::vector<std::string>>());
    }
    return value;
  }();
  return *loaded;
}

// The result a scenario gives a creation step, and when it gives it.
struct Outcome {
  HRESULT result = S_OK;
  bool at_call = false;
};

// The outcome of the `creation`th call of its kind (counted from 1).
Outcome outcome_of(const char* what, int creation) {
  Outcome outcome;
  const json& s = scenario();
  if (!s.contains(what)) return outcome;
  const json& entry = s.at(what);
  if (entry.contains("creation") && entry.at("creation").get<int>() != creation) return outcome;
  outcome.result = parse_hresult(entry.value("result", json()), S_OK);
  outcome.at_call = entry.value("at", "completion") == "call";
  return outcome;
}

// What the scenario's "capture" found in a start-up script.
std::string captured;

// The first script that yields a non-empty group wins, and later scripts are not searched. With
// the pattern "key='(\w+)'", the script "var key='ab12';" sets `captured` to ab12. A pattern
// without a group never captures, as found[0] is the whole match and found.size() is then 1.
void capture_from(const std::string& script) {
  const json& s = scenario();
  if (!captured.empty() || !s.contains("capture")) return;
  std::smatch found;
  if (std::regex_search(script, found, std::regex(s.at("capture").get<std::string>())) &&
      found.size() > 1) {
    captured = found[1].str();
    record({{"call", "runtime.captured"}, {"value", captured}});
  }
}

// The search resumes behind the inserted text, so a captured value that itself contains the
// placeholder is not expanded again and the loop ends. With `captured` = "ab", "x=${captured}&y"
// has its match at 2, becomes "x=ab&y", and the search goes on from 4. While nothing has been
// captured, the placeholder is simply removed.
std::string expand(std::string text) {
  static constexpr std::string_view kPlaceholder = "${captured}";
  for (std::size_t at = text.find(kPlaceholder); at != std::string::npos;
       at = text.find(kPlaceholder, at + captured.size())) {
    text.replace(at, kPlaceholder.size(), captured);
  }
  return text;
}

// Runs tasks on the main thread, through its message loop.
LRESULT CALLBACK task_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTaskMessage) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (message == WM_TIMER) {  // a task of post_after
    KillTimer(hwnd, wparam);
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(wparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND task_target = nullptr;

// A window's messages are handled by the thread that made it, so the thread that calls this first
// is the one all posted tasks run on. Later calls keep that window. It has to exist before the
// first post(), which otherwise drops its task. HWND_MESSAGE makes it a message-only window: it is
// never shown and gets no broadcasts.
void make_task_window() {
  if (task_target) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &task_window;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  task_target = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
}

// Queues `task` and returns without running it, so the caller's own call into the runtime ends
// first. It may be called from any thread, and tasks run in the order they were posted. Once
// PostMessageW succeeds the function belongs to task_window; when it fails, or no window exists
// yet, the task is recorded as failed and deleted here without having run.
void post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  if (!task_target || !PostMessageW(task_target, kTaskMessage, 0, reinterpret_cast<LPARAM>(heap))) {
    record({{"call", "runtime.post-failed"}});
    delete heap;
  }
}

// Runs a completion handler. Callbacks run serially: "If a WebView2 app
// tries to create a nested message loop or modal UI synchronously within a
// WebView2 event handler, this approach leads to attempted reentrancy. Such
// reentrancy isn't supported in WebView2" (the WebView2 threading model,
// "Reentrancy"). A task posted just before the handler runs shows it: run
// while the handler is still on the stack, it is recorded.
int handler_depth = 0;
template <typename F>
void run_handler(F&& call) {
  post([] {
    if (handler_depth > 0) record({{"call", "runtime.reentered"}});
  });
  ++handler_depth;
  call();
  --handler_depth;
}

// Runs `task` on the main thread after `ms` milliseconds.
void after(UINT ms, std::function<void()> task) {
  static std::map<UINT_PTR, std::function<void()>> waiting;
  const UINT_PTR id = SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR fired, DWORD) {
    KillTimer(nullptr, fired);
    auto found = waiting.find(fired);
    if (found == waiting.end()) return;
    auto run = std::move(found->second);
    waiting.erase(found);
    run();
  });
  if (id == 0) {
    record({{"call", "runtime.timer-failed"}});
    task();
    return;
  }
  waiting.emplace(id, std::move(task));
}

// Runs `task` on the main thread once `ms` have passed.
void post_after(UINT ms, std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  if (!task_target || !SetTimer(task_target, reinterpret_cast<UINT_PTR>(heap), ms, nullptr)) {
    record({{"call", "runtime.post-failed"}});
    delete heap;
  }
}

// Handlers of one event, in the order they were added. The runtime keeps a
// reference to each until it is removed or the web view closes.
template <typename Handler>
class EventSource {
 public:
  explicit EventSource(std::string name, std::string owner = "webview")
      : name_(std::move(name)), owner_(std::move(owner)) {}

  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    static long long next_token = 100;
    token->value = ++next_token;
    handler->AddRef();
    handlers_.emplace_back(token->value, handler);
    record({{"call", owner_ + ".add_" + name_}, {"token", token->value}});
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    record({{"call", owner_ + ".remove_" + name_}, {"token", token.value}});
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first == token.value) {
        Handler* handler = it->second;
        handlers_.erase(it);
        handler->Release();
        return S_OK;
      }
    }
    return S_OK;
  }
  // Calls every handler with `args`; how many there were.
  template <typename Sender, typename Args>
  int raise(Sender* sender, Args* args) {
    auto handlers = handlers_;
    for (auto& [token, handler] : handlers) handler->AddRef();
    for (auto& [token, handler] : handlers) {
      const HRESULT result = handler->Invoke(sender, args);
      if (FAILED(result)) {
        record({{"call", "runtime.handler-failed"},
                {"event", name_},
                {"result", hresult_hex(result)}});
      }
    }
    for (auto& [token, handler] : handlers) handler->Release();
    return static_cast<int>(handlers.size());
  }
  void clear() {
    auto handlers = std::move(handlers_);
    handlers_.clear();
    for (auto& [token, handler] : handlers) handler->Release();
  }

 private:
  std::string name_;
  std::string owner_;
  std::vector<std::pair<long long, Handler*>> handlers_;
};

// ---------------------------------------------------------------------------
// Event arguments and what they carry.

class Deferral final : public Object<ICoreWebView2DeferralStubs> {
 public:
  Deferral(std::string event, std::function<void()> on_complete)
      : Object("deferral"), event_(std::move(event)), on_complete_(std::move(on_complete)) {}

  HRESULT STDMETHODCALLTYPE Complete() override {
    record({{"call", "deferral.Complete"}, {"event", event_}, {"again", completed_}});
    if (completed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Set before the callback runs or is posted, since Deferrable::handlers_returned() reads this
    // flag to decide whether the event is already over.
    completed_ = true;
    // The runtime finishes the event on its own thread.
    if (on_main_thread()) {
      on_complete_();
    } else {
      post(std::move(on_complete_));
    }
    return S_OK;
  }
  bool completed() const { return completed_; }

 private:
  const std::string event_;
  std::function<void()> on_complete_;
  bool completed_ = false;
};

// What every deferrable event's arguments share: one deferral, taken or not.
// The event is finished once its handlers have returned and, if the
// deferral was taken, the deferral is complete.
class Deferrable {
 public:
  virtual ~Deferrable() = default;

  // Call this once, after raise() has returned. Without a deferral, or with one completed inside
  // the handler, the event finishes here, before this call returns. Otherwise `on_finished` is
  // kept until Complete() is called. `returned_` is what lets the deferral's callback finish the
  // event; a Complete() inside the handler comes too early for that and leaves the finishing to
  // this method.
  void handlers_returned(std::function<void()> on_finished) {
    on_finished_ = std::move(on_finished);
    returned_ = true;
    if (!deferral_ || deferral_->completed()) finish();
  }
  bool deferred() const { return deferral_ != nullptr; }

 protected:
  HRESULT take_deferral(const char* event, ICoreWebView2Deferral** out) {
    if (!out) return E_POINTER;
    if (!deferral_) {
      // One deferral serves the whole event: a second request hands out the same object, so a
      // single Complete() ends it. The callback holds a plain pointer to these arguments, which
      // must therefore outlive the deferral.
      deferral_ = new Deferral(event, [this] {
        if (returned_) finish();
      });
    }
    return hand_out(deferral_, out);
  }

 private:
  void finish() {
    // Can be reached twice. If another thread completes the deferral while the handler is still
    // running, the callback is posted, handlers_returned() sees the completed flag and finishes,
    // and then the posted callback arrives. Emptying `on_finished_` before calling it makes that
    // second arrival do nothing, so each step ends once.
    if (!on_finished_) return;
    auto finished = std::move(on_finished_);
    on_finished_ = nullptr;
    finished();
  }
  Deferral* deferral_ = nullptr;
  bool returned_ = false;
  std::function<void()> on_finished_;
};

// Reads from the stream's current position to its end. S_FALSE, or a read of no bytes, marks the
// end, and a failed read ends the loop with what was gathered so far. A stream of 40,000 bytes
// that fills each chunk arrives as 16,384, 16,384 and 7,232 bytes. A null stream gives an empty
// string.
std::string read_stream(IStream* stream) {
  std::string bytes;
  if (!stream) return bytes;
  char chunk[16 * 1024];
  for (;;) {
    ULONG read = 0;
    const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
    if (FAILED(result)) break;
    bytes.append(chunk, read);
    if (result == S_FALSE || read == 0) break;
  }
  return bytes;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Walks over its own copy of the headers, so it does not depend on the collection it came from.
// `at_` runs from 0 up to the number of headers and stops there, which is the position past the
// last one.
class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIteratorStubs> {
 public:
  explicit HeaderIterator(Headers headers)
      : Object("header-iterator"), headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (at_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    if (const HRESULT r = co_string(quorila::widen(headers_[at_].first), name); FAILED(r)) return r;
    return co_string(quorila::widen(headers_[at_].second), value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = at_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (!has_next) return E_POINTER;
    // With two headers, the first call moves to 1 and answers TRUE, the second moves to 2 and
    // answers FALSE, and further calls stay at 2.
    if (at_ < headers_.size()) ++at_;
    *has_next = at_ < headers_.size();
    return S_OK;
  }

 private:
  Headers headers_;
  std::size_t at_ = 0;
};

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeadersStubs> {
 public:
  explicit RequestHeaders(Headers headers)
      : Object("request-headers"), headers_(std::move(headers)) {}

  // Names compare without regard to case, so "accept" finds "Accept". Where a name occurs more
  // than once the first value is returned; the iterator gives access to the others. An absent name
  // gives ERROR_NOT_FOUND, not an empty string.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    record({{"call", "request-headers.GetHeader"}, {"name", text_or_null(name)}});
    if (!name) return E_INVALIDARG;
    const std::string wanted = quorila::narrow(name);
    for (const auto& [n, v] : headers_) {
      if (lstrcmpiA(n.c_str(), wanted.c_str()) == 0) return co_string(quorila::widen(v), value);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (!name || !contains) return E_INVALIDARG;
    const std::string wanted = quorila::narrow(name);
    *contains = FALSE;
    for (const auto& header : headers_) {
      if (lstrcmpiA(header.first.c_str(), wanted.c_str()) == 0) *contains = TRUE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    // Each iterator starts at the first header, whatever earlier ones have done.
    return hand_out(new HeaderIterator(headers_), out);
  }

 private:
  Headers headers_;
};

// A request's body as the runtime hands it over, counting the bytes the
// program reads.
class BodyStream final : public IStream {
 public:
  // SHCreateMemStream copies the bytes, so the stream does not depend on `body` afterwards. The
  // counter does depend on its owner: `read_` points into the Request, which must outlive this
  // stream. A failed allocation leaves `inner_` null, so check valid() before handing the stream
  // out.
  BodyStream(const std::string& body, std::size_t* read)
      : inner_(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                 static_cast<UINT>(body.size()))),
        read_(read) {}
  bool valid() const { return inner_ != nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) ||
        IsEqualIID(riid, IID_IStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  // At zero the inner stream is freed but this wrapper stays allocated, so a Read, Seek or Stat
  // made after the last release answers E_UNEXPECTED instead of touching freed memory.
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0 && inner_) {
      inner_->Release();
      inner_ = nullptr;
    }
    return static_cast<ULONG>(left < 0 ? 0 : left);
  }
  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) override {
    // Counts through a local variable because callers of IStream::Read may pass null for `read`.
    // The total is bytes delivered, not distinct bytes: a 10-byte body that is read, rewound with
    // Seek and read again counts as 20.
    ULONG got = 0;
    const HRESULT result = inner_ ? inner_->Read(data, size, &got) : E_UNEXPECTED;
    *read_ += got;
    if (read) *read = got;
    return result;
  }
  // The body is read-only to the program, so writing and resizing are refused.
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    return inner_ ? inner_->Seek(move, origin, at) : E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return unexpected_call("IStream::CopyTo");
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    return inner_ ? inner_->Stat(stat, flags) : E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return unexpected_call("IStream::Clone"); }

 private:
  IStream* inner_;
  std::size_t* read_;
  long references_ = 1;
};

// One request as its handler sees it. Address, method and body are fixed when it is made; only
// `body_read_` changes, raised by the streams that get_Content() hands out.
class Request final : public Object<ICoreWebView2WebResourceRequestStubs> {
 public:
  Request(std::string uri, std::string method, Headers headers, std::optional<std::string> body)
      : Object("request"),
        uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(new RequestHeaders(std::move(headers))),
        body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return co_string(quorila::widen(uri_), uri);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return co_string(quorila::widen(method_), method);
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    record({{"call", "request.get_Content"}, {"uri", uri_}});
    if (!content) return E_POINTER;
    *content = nullptr;
    // A request without a body answers success with a null stream, so callers must test the
    // pointer as well as the result.
    if (!body_) return S_OK;
    // Each call makes a new stream that starts at the first byte, and all of them add to the same
    // counter. The stream's initial reference passes to the caller, so no AddRef follows.
    auto* stream = new BodyStream(*body_, &body_read_);
    if (!stream->valid()) {
      stream->Release();
      return E_OUTOFMEMORY;
    }
    *content = stream;
    return S_OK;
  }
  // How many bytes of the body the program has read.
  std::size_t body_read() const { return body_read_; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    return hand_out(headers_, headers);
  }

 private:
  const std::string uri_;
  const std::string method_;
  RequestHeaders* headers_;
  const std::optional<std::string> body_;
  std::size_t body_read_ = 0;
};

// Keeps what the program answered until the request is finished. The body stays in the program's
// stream, so bytes that arrive in it before then are still delivered.
class Response final : public Object<ICoreWebView2WebResourceResponseStubs> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Object("response"),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {
    // The program may drop its own reference once the response is made; this one keeps the stream
    // alive until delivered() has read it.
    if (content_) content_->AddRef();
  }

  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return co_string(quorila::widen(reason_), reason);
  }

  // What the runtime would deliver to the page, read once the request is
  // finished; the stream goes back to the program then.
  json delivered() {
    json out = {{"status", status_}, {"reason", reason_}, {"headers", headers_}};
    if (content_) {
      // The first call drains and releases the stream; the hex text is kept, so later calls report
      // the same body without it. A body of "Hi" is recorded as "4869".
      out["body_hex"] = hex(read_stream(content_));
      content_->Release();
      content_ = nullptr;
    } else {
      out["body_hex"] = delivered_body_;
    }
    delivered_body_ = out["body_hex"].get<std::string>();
    return out;
  }

 private:
  IStream* content_;
  const int status_;
  const std::string reason_;
  const std::string headers_;
  std::string delivered_body_;
};

// Joins a request to the response the program sets for it. The order is: handlers run, the
// deferral completes if one was taken, then outcome() reads the response.
class WebResourceRequestedArgs final
    : public Object<ICoreWebView2WebResourceRequestedEventArgs2Stubs>,
      public Deferrable {
 public:
  WebResourceRequestedArgs(Request* request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object("request-args"), request_(request), context_(context) {}

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return hand_out(request_, request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return hand_out(response_, response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only a response made by this runtime's environment is accepted; the cast tells it from any
    // other object with the same interface. Null is accepted too and clears a response set
    // earlier. "after_finish" shows in the record when a response was set after outcome() had
    // already been taken and so had no effect on it.
    Response* ours = dynamic_cast<Response*>(response);
    record({{"call", "request-args.put_Response"},
            {"ours", ours != nullptr || response == nullptr},
            {"after_finish", finished_}});
    if (response && !ours) return E_INVALIDARG;
    response_ = ours;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    record({{"call", "request-args.GetDeferral"}});
    return take_deferral("WebResourceRequested", deferral);
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override {
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
    return S_OK;
  }

  json outcome() {
    // Set before the response is read, so any put_Response() from here on is recorded as late.
    finished_ = true;
    return response_ ? response_->delivered() : json(nullptr);
  }
  std::size_t body_read() const { return request_->body_read(); }

 private:
  Request* request_;
  const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Response* response_ = nullptr;
  bool finished_ = false;
};

// Carries one navigation to its handlers. There is no deferral for this event, so the decision to
// cancel must be made before the handler returns; the player reads cancelled() right after
// raise().
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgsStubs> {
 public:
  NavigationStartingArgs(std::string uri, bool user, bool redirect, UINT64 id)
      : Object("navigation-args"),
        uri_(std::move(uri)),
        user_(user),
        redirect_(redirect),
        id_(id) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (on_read_) {
      // The action is moved out before it runs, so it happens once even if it leads the program to
      // read the address again. The address is still returned afterwards, which lets the handler
      // carry on with whatever the action did to its window.
      auto read = std::move(on_read_);
      on_read_ = nullptr;
      read();
    }
    return co_string(quorila::widen(uri_), uri);
  }
  // Runs when the program first reads the address, inside its handler.
  void on_read(std::function<void()> action) { on_read_ = std::move(action); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (!user) return E_POINTER;
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirect) override {
    if (!redirect) return E_POINTER;
    *redirect = redirect_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    record({{"call", "navigation-args.put_Cancel"}, {"uri", uri_}, {"value", cancel != FALSE}});
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  const std::string uri_;
  const BOOL user_;
  const BOOL redirect_;
  const UINT64 id_;
  BOOL cancel_ = FALSE;
  std::function<void()> on_read_;
};

// How a top-level navigation ended. The reference: IsSuccess is FALSE for a
// navigation that ended on an error page, "failures due to no network, DNS
// lookup failure, HTTP server responds with 4xx", with WebErrorStatus
// saying why and HttpStatusCode the server's status where it answered
// (ICoreWebView2NavigationCompletedEventArgs, ...Args2).
class NavigationCompletedArgs final
    : public Object<ICoreWebView2NavigationCompletedEventArgs2Stubs> {
 public:
  NavigationCompletedArgs(UINT64 id, const json& completed)
      : Object("navigation-completed-args"),
        id_(id),
        success_(completed.value("success", true)),
        status_(completed.value("status", 0)),
        http_status_(completed.value("http_status", 200)) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    if (!success) return E_POINTER;
    *success = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (!status) return E_POINTER;
    *status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = http_status_;
    return S_OK;
  }

 private:
  const UINT64 id_;
  const BOOL success_;
  const int status_;
  const int http_status_;
};

// Position and size count as given when "left" and "width" are present; "top" and "height" alone
// do not set the flags. For {"width": 400, "height": 300}, HasPosition is FALSE, HasSize is TRUE,
// and left and top read as 0.
class WindowFeatures final : public Object<ICoreWebView2WindowFeaturesStubs> {
 public:
  explicit WindowFeatures(const json& f)
      : Object("window-features"),
        has_position_(f.contains("left")),
        has_size_(f.contains("width")),
        left_(f.value("left", 0u)),
        top_(f.value("top", 0u)),
        width_(f.value("width", 0u)),
        height_(f.value("height", 0u)) {}

  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* v) override { return give(has_position_, v); }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* v) override { return give(has_size_, v); }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* v) override { return give(left_, v); }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* v) override { return give(top_, v); }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* v) override { return give(width_, v); }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* v) override { return give(height_, v); }

 private:
  template <typename T, typename U>
  static HRESULT give(T value, U* out) {
    if (!out) return E_POINTER;
    *out = static_cast<U>(value);
    return S_OK;
  }
  const BOOL has_position_, has_size_;
  const UINT32 left_, top_, width_, height_;
};

// Holds the program's answer to a request for a new window. The `handled` flag is recorded twice,
// after the handlers return and again when the event finishes, so an answer given under a deferral
// shows up as a change between the two lines.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgsStubs>,
                            public Deferrable {
 public:
  NewWindowArgs(std::string uri, bool user, const json& features)
      : Object("new-window-args"),
        uri_(std::move(uri)),
        user_(user),
        features_(new WindowFeatures(features)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return co_string(quorila::widen(uri_), uri);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    // The offered web view is only noted in the record; it is not kept or navigated.
    record({{"call", "new-window-args.put_NewWindow"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    record({{"call", "new-window-args.put_Handled"}, {"value", handled != FALSE}});
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  // The step's "user": true for a link the user clicks or a window.open run
  // by the click, false for one from a timer or while a page loads; the
  // runtime's own pop-up blocker is off and blocks neither (the reference,
  // on ICoreWebView2NewWindowRequestedEventArgs::IsUserInitiated).
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (!user) return E_POINTER;
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    record({{"call", "new-window-args.GetDeferral"}});
    return take_deferral("NewWindowRequested", deferral);
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
    return hand_out(features_, features);
  }
  bool handled() const { return handled_ != FALSE; }

 private:
  const std::string uri_;
  const BOOL user_;
  WindowFeatures* features_;
  BOOL handled_ = FALSE;
};

class DownloadOperation final : public Object<ICoreWebView2DownloadOperationStubs> {
 public:
  explicit DownloadOperation(std::string uri)
      : Object("download-operation"), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    return co_string(quorila::widen(uri_), uri);
  }
  // Progress, as the SDK's WebView2.idl describes it: BytesReceived "the
  // number of bytes that have been written to the download file",
  // TotalBytesToReceive from the Content-Length header or -1 when unknown,
  // State in progress, interrupted or completed; BytesReceivedChanged and
  // StateChanged when they change.
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(
      ICoreWebView2BytesReceivedChangedEventHandler* h, EventRegistrationToken* t) override {
    return bytes_received_changed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken t) override {
    return bytes_received_changed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* h,
                                             EventRegistrationToken* t) override {
    return state_changed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken t) override {
    return state_changed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override {
    if (!value) return E_POINTER;
    *value = received_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override {
    if (!value) return E_POINTER;
    *value = total_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override {
    if (!value) return E_POINTER;
    *value = state_;
    return S_OK;
  }
  // Plays a change: the bytes first, then the state, each event only when
  // its value changed.
  void progress(INT64 received, INT64 total, COREWEBVIEW2_DOWNLOAD_STATE state) {
    total_ = total;
    if (received != received_) {
      received_ = received;
      bytes_received_changed_.raise(get(), static_cast<IUnknown*>(nullptr));
    }
    if (state != state_) {
      state_ = state;
      state_changed_.raise(get(), static_cast<IUnknown*>(nullptr));
    }
  }

 private:
  const std::string uri_;
  INT64 received_ = 0;
  INT64 total_ = -1;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  EventSource<ICoreWebView2BytesReceivedChangedEventHandler> bytes_received_changed_{
      "BytesReceivedChanged", "download-operation"};
  EventSource<ICoreWebView2StateChangedEventHandler> state_changed_{"StateChanged",
                                                                    "download-operation"};
};

class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgsStubs>,
                                   public Deferrable {
 public:
  DownloadStartingArgs(std::string uri, std::string path)
      : Object("download-args"),
        operation_(new DownloadOperation(std::move(uri))),
        path_(std::move(path)) {}

  HRESULT STDMETHODCALLTYPE
  get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    return hand_out(operation_, operation);
  }
  DownloadOperation* operation() const { return operation_; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    record({{"call", "download-args.put_Cancel"}, {"value", cancel != FALSE}});
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    return co_string(quorila::widen(path_), path);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    record({{"call", "download-args.put_ResultFilePath"}, {"value", text_or_null(path)}});
    if (!path) return E_INVALIDARG;
    path_ = quorila::narrow(path);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    record({{"call", "download-args.put_Handled"}, {"value", handled != FALSE}});
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    record({{"call", "download-args.GetDeferral"}});
    return take_deferral("DownloadStarting", deferral);
  }
  json outcome() const {
    return {{"cancelled", cancel_ != FALSE}, {"handled", handled_ != FALSE}, {"path", path_}};
  }

 private:
  DownloadOperation* operation_;
  std::string path_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

// Built from a scenario entry, either a "process-failed" step or "while_preparing". Absent keys
// give kind 0, reason 0, exit code 1 and an empty description. The numbers are cast to the
// runtime's enumerations without a range check, so a scenario can also present values the program
// does not know.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs2Stubs> {
 public:
  explicit ProcessFailedArgs(const json& step)
      : Object("process-failed-args"),
        kind_(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(step.value("kind", 0))),
        reason_(static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(step.value("reason", 0))),
        exit_code_(step.value("exit_code", 1)),
        description_(quorila::widen(step.value("description", ""))) {}

  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    if (!reason) return E_POINTER;
    *reason = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
    if (!code) return E_POINTER;
    *code = exit_code_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override {
    return co_string(description_, description);
  }

 private:
  const COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  const COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
  const int exit_code_;
  const std::wstring description_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgsStubs> {
 public:
  WebMessageArgs(std::string text, std::string source)
      : Object("message-args"), text_(std::move(text)), source_(std::move(source)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return co_string(quorila::widen(source_), source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message) override {
    // Gives the text as a JSON string: hi becomes "hi" with its quotes, and quotes or backslashes
    // inside are escaped. TryGetWebMessageAsString() returns the text as it is.
    return co_string(quorila::widen(json(text_).dump()), message);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
    return co_string(quorila::widen(text_), message);
  }

 private:
  const std::string text_;
  const std::string source_;
};

class BrowserProcessExitedArgs final
    : public Object<ICoreWebView2BrowserProcessExitedEventArgsStubs> {
 public:
  BrowserProcessExitedArgs() : Object("browser-exited-args") {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    if (!id) return E_POINTER;
    *id = 4242;
    return S_OK;
  }
};

// ---------------------------------------------------------------------------
// Settings, web view, controller, environment.

// A filter's wildcards: "*" any run of characters, "?" any one; letters
// compare without regard to ASCII case.
bool matches(std::string_view text, std::string_view pattern) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

class Settings final : public Object<ICoreWebView2Settings9Stubs> {
 public:
  Settings() : Object("settings") {}

// Defines one setting: a getter, a setter that records the call under the setting's own name, and
// the field with its starting value. The record shows true or false, while the getter gives back
// the exact BOOL that was stored.
#define STANDIN_FLAG(Name, initial)                                       \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {            \
    if (!value) return E_POINTER;                                         \
    *value = Name##_;                                                     \
    return S_OK;                                                          \
  }                                                                       \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {             \
    record({{"call", "settings.put_" #Name}, {"value", value != FALSE}}); \
    Name##_ = value;                                                      \
    return S_OK;                                                          \
  }                                                                       \
  BOOL Name##_ = initial;

  // Starting values, which hold until the program sets them. Password autosave and non-client
  // region support start off and the others on. A setter the program never calls leaves no line,
  // so a test can tell an untouched flag from one set to its starting value.
  STANDIN_FLAG(IsScriptEnabled, TRUE)
  STANDIN_FLAG(IsWebMessageEnabled, TRUE)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled, TRUE)
  STANDIN_FLAG(IsStatusBarEnabled, TRUE)
  STANDIN_FLAG(AreDevToolsEnabled, TRUE)
  STANDIN_FLAG(AreDefaultContextMenusEnabled, TRUE)
  STANDIN_FLAG(AreHostObjectsAllowed, TRUE)
  STANDIN_FLAG(IsZoomControlEnabled, TRUE)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled, TRUE)
  STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled, TRUE)
  STANDIN_FLAG(IsPasswordAutosaveEnabled, FALSE)
  STANDIN_FLAG(IsGeneralAutofillEnabled, TRUE)
  STANDIN_FLAG(IsPinchZoomEnabled, TRUE)
  STANDIN_FLAG(IsSwipeNavigationEnabled, TRUE)
  STANDIN_FLAG(IsReputationCheckingRequired, TRUE)
  STANDIN_FLAG(IsNonClientRegionSupportEnabled, FALSE)
#undef STANDIN_FLAG

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    return co_string(user_agent_, value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    record({{"call", "settings.put_UserAgent"}, {"value", text_or_null(value)}});
    // Null is stored as an empty string, so get_UserAgent() never has a null text to copy.
    user_agent_ = value ? value : L"";
    return S_OK;
  }

 private:
  std::wstring user_agent_ = L"Mozilla/5.0 (stand-in)";
};

// A page's notification: its texts, what the host reports of it, and the
// page's close() (CloseRequested).
class Notification final : public Object<ICoreWebView2NotificationStubs> {
 public:
  Notification(std::string title, std::string body)
      : Object("notification"), title_(std::move(title)), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Title(LPWSTR* value) override {
    return co_string(quorila::widen(title_), value);
  }
  HRESULT STDMETHODCALLTYPE get_Body(LPWSTR* value) override {
    return co_string(quorila::widen(body_), value);
  }
  HRESULT STDMETHODCALLTYPE add_CloseRequested(
      ICoreWebView2NotificationCloseRequestedEventHandler* h, EventRegistrationToken* t) override {
    return close_requested_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_CloseRequested(EventRegistrationToken t) override {
    return close_requested_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE ReportShown() override { return report("shown"); }
  HRESULT STDMETHODCALLTYPE ReportClicked() override { return report("clicked"); }
  HRESULT STDMETHODCALLTYPE ReportClosed() override { return report("closed"); }
  // The page calls close() on it.
  void close_from_page() { close_requested_.raise(get(), static_cast<IUnknown*>(nullptr)); }
  // Whether the host took it (ReportShown and the rest fail before).
  bool* handled = nullptr;

 private:
  HRESULT report(const char* what) {
    record({{"call", std::string("notification.Report") + what},
            {"title", title_},
            {"handled", handled && *handled}});
    // "fail with HRESULT_FROM_WIN32(ERROR_INVALID_STATE)" unless handled.
    return handled && *handled ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  const std::string title_, body_;
  EventSource<ICoreWebView2NotificationCloseRequestedEventHandler> close_requested_{
      "CloseRequested", "notification"};
};

// The arguments of NotificationReceived: the sender's origin, the
// notification, and whether the host took it (it starts untaken).
class NotificationArgs final : public Object<ICoreWebView2NotificationReceivedEventArgsStubs> {
 public:
  NotificationArgs(std::string origin, Notification* notification)
      : Object("notification-args"), origin_(std::move(origin)), notification_(notification) {
    notification_->handled = &handled_flag_;
  }
  HRESULT STDMETHODCALLTYPE get_Notification(ICoreWebView2Notification** value) override {
    return hand_out(notification_, value);
  }
  HRESULT STDMETHODCALLTYPE get_SenderOrigin(LPWSTR* value) override {
    return co_string(quorila::widen(origin_), value);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    record({{"call", "notification-args.put_Handled"}, {"value", value != FALSE}});
    // "you cannot un-handle this event once you have set Handled to be TRUE"
    if (handled_ && !value) return E_INVALIDARG;
    handled_ = value;
    handled_flag_ = value != FALSE;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }

 private:
  const std::string origin_;
  Notification* notification_;
  BOOL handled_ = FALSE;
  bool handled_flag_ = false;
};

// The arguments of PermissionRequested: the asking origin, the kind, and
// the state the host leaves (DEFAULT: the runtime asks the user).
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgsStubs> {
 public:
  PermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : Object("permission-args"), uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    return co_string(quorila::widen(uri_), value);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
    if (!value) return E_POINTER;
    *value = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
    if (!value) return E_POINTER;
    *value = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    record({{"call", "permission-args.put_State"}, {"value", static_cast<int>(value)}});
    state_ = value;
    return S_OK;
  }
  const char* outcome() const {
    return state_ == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allowed"
           : state_ == COREWEBVIEW2_PERMISSION_STATE_DENY ? "denied"
                                                          : "the runtime asks";
  }

 private:
  const std::string uri_;
  const COREWEBVIEW2_PERMISSION_KIND kind_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class Environment;
class Controller;

class WebView final : public Object<ICoreWebView2_24Stubs> {
 public:
  WebView() : Object("webview"), settings_(new Settings) {
    // Counted over the whole process, so a web view made after a failure has the next number. The
    // scenario's "creation" for scripts is compared with it, and "while_preparing" applies to
    // number 1 only.
    static int made = 0;
    number_ = ++made;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    record({{"call", "webview.get_Settings"}});
    return hand_out(settings_, settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    return co_string(quorila::widen(source_), uri);
  }
  // "DocumentTitleChanged runs when the DocumentTitle property of the
  // WebView changes"; DocumentTitle is "the title for the current top-level
  // document" (the SDK's WebView2.idl).
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* h, EventRegistrationToken* t) override {
    return document_title_changed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken t) override {
    return document_title_changed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return co_string(quorila::widen(title_), title);
  }
  // Notifications of a page ("non-persistent notifications", ICoreWebView2_24
  // in the SDK's WebView2.idl); unhandled, the runtime shows them itself.
  HRESULT STDMETHODCALLTYPE add_NotificationReceived(
      ICoreWebView2NotificationReceivedEventHandler* h, EventRegistrationToken* t) override {
    return notification_received_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NotificationReceived(EventRegistrationToken t) override {
    return notification_received_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return permission_requested_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return permission_requested_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    record({{"call", "webview.NavigateToString"}, {"html", text_or_null(html)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_starting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigation_starting_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return navigation_completed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return navigation_completed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_requested_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_window_requested_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return web_message_received_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return web_message_received_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken* t) override {
    return window_close_requested_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken t) override {
    return window_close_requested_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return process_failed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return web_resource_requested_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return web_resource_requested_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    return download_starting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override {
    return download_starting_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    record({{"call", "webview.AddWebResourceRequestedFilter"},
            {"uri", text_or_null(uri)},
            {"context", static_cast<int>(context)}});
    if (!uri) return E_INVALIDARG;
    filters_.push_back(quorila::narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    record({{"call", "webview.AddWebResourceRequestedFilterWithRequestSourceKinds"},
            {"uri", text_or_null(uri)},
            {"context", static_cast<int>(context)},
            {"source_kinds", static_cast<std::uint32_t>(kinds)}});
    if (!uri) return E_INVALIDARG;
    filters_.push_back(quorila::narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    record({{"call", "webview.PostWebMessageAsString"}, {"message", text_or_null(message)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    record({{"call", "webview.PostWebMessageAsJson"}, {"message", text_or_null(message)}});
    return S_OK;
  }

  // Whether a request for `uri` reaches the program (a filter covers it).
  bool filtered(const std::string& uri) const {
    for (const auto& filter : filters_) {
      if (matches(uri, filter)) return true;
    }
    return false;
  }
  void closed() {
    navigation_starting_.clear();
    navigation_completed_.clear();
    new_window_requested_.clear();
    web_message_received_.clear();
    window_close_requested_.clear();
    process_failed_.clear();
    web_resource_requested_.clear();
    download_starting_.clear();
    document_title_changed_.clear();
    notification_received_.clear();
    permission_requested_.clear();
  }

  Settings* settings_;
  std::string source_;
  std::string title_;
  EventSource<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed_{
      "DocumentTitleChanged"};
  EventSource<ICoreWebView2NotificationReceivedEventHandler> notification_received_{
      "NotificationReceived"};
  EventSource<ICoreWebView2PermissionRequestedEventHandler> permission_requested_{
      "PermissionRequested"};
  std::vector<std::string> filters_;
  EventSource<ICoreWebView2NavigationStartingEventHandler> navigation_starting_{
      "NavigationStarting"};
  EventSource<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_{
      "NavigationCompleted"};
  EventSource<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_{
      "NewWindowRequested"};
  EventSource<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_{
      "WebMessageReceived"};
  EventSource<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_{
      "WindowCloseRequested"};
  EventSource<ICoreWebView2ProcessFailedEventHandler> process_failed_{"ProcessFailed"};
  EventSource<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_{
      "WebResourceRequested"};
  EventSource<ICoreWebView2DownloadStartingEventHandler> download_starting_{"DownloadStarting"};
  // Rises with each start-up script this web view is given, including a null one that is then
  // refused, so these numbers match the lines in the record.
  int scripts_ = 0;
  // Which web view this is, counted from 1.
  int number_ = 0;
  // Completions of start-up scripts held back (see "while_preparing").
  std::vector<std::pair<int, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*>>
      held_;
};

class Controller final : public Object<ICoreWebView2Controller4Stubs> {
 public:
  Controller(HWND parent, WebView* webview)
      : Object("controller"),
        parent_(parent),
        container_(parent),
        window_(GetAncestor(parent, GA_ROOT)),
        webview_(webview) {}

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    record({{"call", "controller.get_CoreWebView2"}, {"closed", closed_}});
    return hand_out(webview_, webview);
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (!visible) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    record(
        {{"call", "controller.put_IsVisible"}, {"value", visible != FALSE}, {"closed", closed_}});
    visible_ = visible;
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record({{"call", "controller.put_Bounds"},
            {"value", {bounds.left, bounds.top, bounds.right, bounds.bottom}},
            {"visible", visible_ != FALSE},
            {"closed", closed_}});
    bounds_ = bounds;
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    record({{"call", "controller.MoveFocus"},
            {"reason", static_cast<int>(reason)},
            {"closed", closed_}});
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    record({{"call", "controller.put_ParentWindow"},
            {"message_only", parent == HWND_MESSAGE},
            {"closed", closed_}});
    parent_ = parent;
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record({{"call", "controller.NotifyParentWindowPositionChanged"}, {"closed", closed_}});
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    record({{"call", "controller.put_AllowExternalDrop"}, {"value", allow != FALSE}});
    allow_drop_ = allow;
    set_external_drop(allow != FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = allow_drop_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override;

  bool closed_ = false;
  HWND parent_;
  // The window the web view was made in, and the top-level window around it.
  const HWND container_;
  const HWND window_;
  WebView* const webview_;

 private:
  BOOL visible_ = TRUE;
  RECT bounds_{};
  BOOL allow_drop_ = TRUE;
};

// Options the program fills in before it asks for a controller. The environment reads the fields
// directly when the controller is requested, so later changes to the object do not alter that
// record.
class ControllerOptions final : public Object<ICoreWebView2ControllerOptionsStubs> {
 public:
  ControllerOptions() : Object("controller-options") {}
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) override {
    return co_string(profile_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
    record({{"call", "controller-options.put_ProfileName"}, {"value", text_or_null(value)}});
    profile_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = private_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    record({{"call", "controller-options.put_IsInPrivateModeEnabled"}, {"value", value != FALSE}});
    private_ = value;
    return S_OK;
  }
  std::wstring profile_;
  BOOL private_ = FALSE;
};

class Environment;

// The browser process behind the environments, and the data folder it holds.
// When it exits, its processes end and release the folder some time later;
// only then is BrowserProcessExited raised, "after all resources have been
// released (including the user data folder)" (the reference, on
// ICoreWebView2Environment5::add_BrowserProcessExited). Until then a web view
// made on the same folder fails: WebView2Feedback #2065 reports
// HRESULT_FROM_WIN32(ERROR_BUSY) from the controller's creation when web
// views are made again at once on a folder that is still being released.
struct BrowserProcess {
  std::vector<Environment*> environments;  // bound to the running browser
  bool releasing = false;
};

BrowserProcess& browser_process() {
  static BrowserProcess* instance = new BrowserProcess;
  return *instance;
}

class Environment final : public Object<ICoreWebView2Environment10Stubs> {
 public:
  Environment() : Object("environment") { browser_process().environments.push_back(this); }

  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* h, EventRegistrationToken* t) override {
    return exited_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken t) override {
    return exited_.remove(t);
  }
  // Raised on environments the program still holds; the runtime's own
  // reference to a handler ends with the environment.
  void raise_exited() {
    if (!referenced()) {
      exited_.clear();
      return;
    }
    auto* args = new BrowserProcessExitedArgs;
    const int handlers = exited_.raise(get(), args->get());
    record({{"call", "runtime.raised"}, {"event", "BrowserProcessExited"}, {"handlers", handlers}});
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record({{"call", "environment.CreateCoreWebView2Controller"}});
    return create_controller(parent, handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    record({{"call", "environment.CreateCoreWebView2ControllerOptions"}});
    // Success with a null pointer: a program that checks only the result would go on to use null.
    if (scenario().value("controller_options", "") == "empty") {
      if (!options) return E_POINTER;
      *options = nullptr;
      return S_OK;
    }
    return hand_out(new ControllerOptions, options);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The cast gives null both for null options and for an object from elsewhere. The call is
    // recorded first, with null for the profile and the private flag, and then refused.
    auto* ours = dynamic_cast<ControllerOptions*>(options);
    record({{"call", "environment.CreateCoreWebView2ControllerWithOptions"},
            {"profile", ours ? json(quorila::narrow(ours->profile_)) : json(nullptr)},
            {"private", ours ? json(ours->private_ != FALSE) : json(nullptr)}});
    if (!ours) return E_INVALIDARG;
    return create_controller(parent, handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    record({{"call", "environment.CreateWebResourceResponse"},
            {"status", status},
            {"reason", text_or_null(reason)},
            {"headers", text_or_null(headers)},
            {"content", content != nullptr}});
    // A null reason or header text is stored as an empty string, though the record above still
    // shows it as null. The response takes its own reference on the content.
    return hand_out(new Response(content, status, reason ? quorila::narrow(reason) : "",
                                 headers ? quorila::narrow(headers) : ""),
                    response);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return co_string(kBrowserVersion, version);
  }

 private:
  HRESULT create_controller(HWND parent,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  EventSource<ICoreWebView2BrowserProcessExitedEventHandler> exited_{"BrowserProcessExited",
                                                                     "environment"};
};

// The browser process has exited: its folder is released `release_turns`
// turns of the message loop later (20 unless the scenario says otherwise),
// and then every environment bound to it hears BrowserProcessExited. With
// "browser_exited": "first" the folder is free at once and the event comes
// before ProcessFailed (the reference: "the order is not guaranteed").
void release_later(std::vector<Environment*> environments, int turns) {
  if (turns > 0) {
    post([environments = std::move(environments), turns]() mutable {
      release_later(std::move(environments), turns - 1);
    });
    return;
  }
  browser_process().releasing = false;
  record({{"call", "runtime.browser-released"}});
  for (Environment* environment : environments) environment->raise_exited();
}

void browser_exits() {
  BrowserProcess& browser = browser_process();
  std::vector<Environment*> bound = std::move(browser.environments);
  browser.environments.clear();
  if (scenario().value("browser_exited", "") == "first") {
    record({{"call", "runtime.browser-released"}});
    for (Environment* environment : bound) environment->raise_exited();
    return;
  }
  browser.releasing = true;
  const int turns = scenario().value("release_turns", 20);
  if (turns < 0) return;  // never released
  release_later(std::move(bound), turns);
}

// ---------------------------------------------------------------------------
// CORS, as the engine applies it to requests of pages (Fetch standard).

std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> header_of(const Headers& headers, const char* name) {
  for (const auto& [n, v] : headers) {
    if (lstrcmpiA(n.c_str(), name) == 0) return v;
  }
  return std::nullopt;
}

// "scheme://host[:port]" of an address.
std::string origin_of(const std::string& uri) {
  const std::size_t start = uri.find("://");
  if (start == std::string::npos) return "null";
  return uri.substr(0, uri.find('/', start + 3));
}

// The page's headers that make a request need a preflight: every header
// the page set itself other than the CORS-safelisted ones, as the
// preflight's Access-Control-Request-Headers names them (lower case,
// sorted, joined by ","). Origin and Referer are the engine's own.
std::string unsafe_header_names(const Headers& headers) {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    const std::string lower = lower_case(name);
    if (lower == "origin" || lower == "referer" || lower == "accept" ||
        lower == "accept-language" || lower == "content-language") {
      continue;
    }
    if (lower == "content-type") {
      const std::string type = lower_case(trimmed(value.substr(0, value.find(';'))));
      if (type == "application/x-www-form-urlencoded" || type == "multipart/form-data" ||
          type == "text/plain") {
        continue;
      }
    }
    names.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

// The values of header `name` in a response's header block, as one list.
std::vector<std::string> response_list(const std::string& block, const std::string& name) {
  std::vector<std::string> values;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find("\r\n", at);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || lower_case(trimmed(line.substr(0, colon))) != name) continue;
    std::string list = line.substr(colon + 1);
    for (std::size_t comma; (comma = list.find(',')) != std::string::npos;) {
      values.push_back(trimmed(list.substr(0, comma)));
      list.erase(0, comma + 1);
    }
    values.push_back(trimmed(list));
  }
  return values;
}

// Why a preflight's answer does not let the request through ("" if it
// does), for a request without credentials.
std::string preflight_failure(const json& answer, const std::string& origin,
                              const std::string& method, const std::string& unsafe) {
  if (!answer.is_object()) return "no answer";
  const int status = answer.value("status", 0);
  if (status < 200 || status > 299) return "status " + std::to_string(status);
  const std::string block = answer.value("headers", "");
  const auto allow_origin = response_list(block, "access-control-allow-origin");
  if (allow_origin.size() != 1 || (allow_origin[0] != "*" && allow_origin[0] != origin)) {
    return "Access-Control-Allow-Origin does not allow " + origin;
  }
  const auto methods = response_list(block, "access-control-allow-methods");
  const bool method_allowed = method == "GET" || method == "HEAD" || method == "POST" ||
                              std::find(methods.begin(), methods.end(), method) != methods.end() ||
                              std::find(methods.begin(), methods.end(), "*") != methods.end();
  if (!method_allowed) return "Access-Control-Allow-Methods does not allow " + method;
  auto allowed = response_list(block, "access-control-allow-headers");
  for (auto& name : allowed) name = lower_case(name);
  const bool any = std::find(allowed.begin(), allowed.end(), "*") != allowed.end();
  std::string names = unsafe;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string name = names.substr(0, comma);
    names = comma == std::string::npos ? "" : names.substr(comma + 1);
    if (!any && std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return "Access-Control-Allow-Headers does not allow " + name;
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// The player.

class Player {
 public:
  // The program navigated: the navigation's events, and on the first one
  // the scenario's, then the window's closing.
  // `unload_after_starting`: the page's beforeunload question comes after
  // the navigation's NavigationStarting (see WebView::Navigate).
  void navigated(const std::string& uri, bool unload_after_starting = false) {
    json navigation = {{"step", "navigation"}, {"uri", uri}, {"user", false}, {"from", "Navigate"}};
    if (unload_after_starting) navigation["unload_after_starting"] = true;
    if (!started_) {
      started_ = true;
      steps_.push_back(std::move(navigation));
      for (const auto& step : scenario().value("steps", json::array())) steps_.push_back(step);
      steps_.push_back({{"step", "close-window"}, {"from", "end of scenario"}});
    } else {
      // Later navigations start at once, before the scenario goes on.
      steps_.push_front(std::move(navigation));
    }
    if (auto waiting = std::exchange(awaiting_navigation_, nullptr)) waiting();
    schedule();
  }
  void controller_made(Controller* controller) { controller_ = controller; }

  // The program navigates away from a page whose beforeunload handler
  // objects (step "unsaved"): the runtime's own "leave page?" question,
  // shown because default script dialogs are on
  // (ICoreWebView2Settings::AreDefaultScriptDialogsEnabled), answered as the
  // scenario says. Whether the navigation starts: only when the user leaves
  // (NavigationStarting after the page let go, as the engine starts a
  // navigation once beforeunload has run; the reference does not say, see
  // docs/architecture.md).
  bool page_lets_go(const std::string& uri) {
    if (unload_answers_.empty()) return true;
    const std::string answer = unload_answers_.front();
    unload_answers_.pop_front();
    record({{"call", "runtime.beforeunload-question"}, {"uri", uri}, {"answer", answer}});
    if (answer != "leave") return false;
    unload_answers_.clear();  // a new document
    return true;
  }

 private:
  void schedule() {
    // Returns when a step is still unfinished, when a run is already posted, or when nothing is
    // queued. Each of these cases is picked up later: by finished(), by the posted run, or by the
    // next navigation.
    if (active_ || posted_ || steps_.empty()) return;
    posted_ = true;
    post([this] {
      // Cleared before run(), so a step that ends during it can post the next run.
      posted_ = false;
      run();
    });
  }
  // Posts the next run instead of calling it. This may be running inside the program's own call to
  // Complete(), which should return before another event reaches the program.
  void finished() {
    active_ = false;
    schedule();
  }

  void run() {
    while (!active_ && !steps_.empty()) {
      json step = std::move(steps_.front());
      // The step is moved out and removed before it is played, because playing can push new steps
      // to the front of the queue.
      steps_.pop_front();
      const bool pending = step.value("pending", false);
      // Set before play(), since many steps end inside it: finished() then clears the flag and
      // posts the next run before play() returns.
      active_ = true;
      // A pending step's end no longer holds the player up.
      play(step, [this, pending] {
        if (!pending) finished();
      });
      // The next step runs in a later turn of the message loop, after what
      // the program posted meanwhile; after a pending step, at once.
      if (!pending) return;
      // For a pending step A followed by B, A's event is raised, its end is made to do nothing,
      // and the loop plays B at once while A's deferral may still be open.
      active_ = false;
    }
  }

  void play(const json& step, const std::function<void()>& done) {
    const std::string kind = step.value("step", "");
    if (kind == "close-window") {
      close_window(step, done);
      return;
    }
    if (!controller_ || controller_->closed_) {
      record({{"call", "runtime.skipped"}, {"step", step}, {"why", "the web view is closed"}});
      done();
      return;
    }
    WebView* webview = controller_->webview_;
    ICoreWebView2* sender = webview->get();
    if (kind == "navigation") {
      const std::string uri = step.value("uri", "");
      auto* args = new NavigationStartingArgs(uri, step.value("user", false),
                                              step.value("redirect", false), ++navigations_);
      if (step.value("close_window_inside", false) || step.value("destroy_window_inside", false)) {
        // The window goes while the program is inside its handler, as when
        // a nested message loop there (a dialog, a system call) closes it
        // (a close the page may still answer), or destroys it.
        const bool destroy = step.value("destroy_window_inside", false);
        args->on_read([this, destroy] {
          record({{"call", "runtime.close-window-inside-handler"}, {"destroy", destroy}});
          if (destroy) {
            DestroyWindow(controller_->window_);
          } else {
            SendMessageW(controller_->window_, WM_CLOSE, 0, 0);
          }
        });
      }
      const int handlers = webview->navigation_starting_.raise(sender, args->get());
      bool cancelled = args->cancelled();
      record({{"call", "runtime.raised"},
              {"event", "NavigationStarting"},
              {"uri", uri},
              {"handlers", handlers},
              {"cancelled", cancelled}});
      std::string final_uri = uri;
      if (!cancelled && step.contains("redirect_to")) {
        // The server redirects: "Redirects trigger this operation as well,
        // and the navigation id is the same as the original one"
        // (ICoreWebView2::add_NavigationStarting). Nothing has committed, so
        // Source is still the page shown.
        final_uri = step.at("redirect_to").get<std::string>();
        auto* redirected =
            new NavigationStartingArgs(final_uri, step.value("user", false), true, navigations_);
        const int redirect_handlers =
            webview->navigation_starting_.raise(sender, redirected->get());
        cancelled = redirected->cancelled();
        record({{"call", "runtime.raised"},
                {"event", "NavigationStarting"},
                {"uri", final_uri},
                {"redirected", true},
                {"handlers", redirect_handlers},
                {"cancelled", cancelled}});
      }
      json completion = step.value("completed", json());
      if (!cancelled && step.value("unload_after_starting", false) && !page_lets_go(final_uri)) {
        // The user stays: the navigation ends, cancelled.
        completion = {{"success", false},
                      {"status", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
                      {"http_status", 0}};
      } else if (completion.is_null() && step.value("from", "") == "Navigate" &&
                 final_uri.rfind("about:", 0) == 0) {
        // The program's empty page loads at once, without a request.
        completion = {{"success", true}, {"status", 0}, {"http_status", 0}};
      }
      if (!cancelled && !completion.is_null()) {
        // The navigation ends as the scenario says, before its document
        // (which a failed one never gets).
        auto* completed = new NavigationCompletedArgs(navigations_, completion);
        const int completion_handlers =
            webview->navigation_completed_.raise(sender, completed->get());
        record({{"call", "runtime.raised"},
                {"event", "NavigationCompleted"},
                {"uri", final_uri},
                {"completed", completion},
                {"handlers", completion_handlers}});
        if (!completion.value("success", true)) {
          done();
          return;
        }
      }
      if (!cancelled) {
        webview->source_ = final_uri;
        unload_answers_.clear();  // a new document
        // The document itself, where the program intercepts its address.
        if (webview->filtered(final_uri)) {
          steps_.push_front({{"step", "request"},
                             {"uri", final_uri},
                             {"context", "document"},
                             {"headers", json::array({json::array({"Accept", "text/html"})})}});
        }
      }
      done();
    } else if (kind == "new-window") {
      const std::string uri = step.value("uri", "");
      auto* args =
          new NewWindowArgs(uri, step.value("user", true), step.value("features", json::object()));
      const int handlers = webview->new_window_requested_.raise(sender, args->get());
      record({{"call", "runtime.raised"},
              {"event", "NewWindowRequested"},
              {"uri", uri},
              {"handlers", handlers},
              {"deferred", args->deferred()},
              {"handled", args->handled()}});
      args->handlers_returned([args, uri, done] {
        record({{"call", "runtime.finished"},
                {"event", "NewWindowRequested"},
                {"uri", uri},
                {"handled", args->handled()},
                {"opened", args->handled() ? "nothing" : "a window of the runtime's own"}});
        done();
      });
    } else if (kind == "minimise" || kind == "restore") {
      // The user minimises the program's window, or restores it.
      record({{"call", "runtime.window-" + kind}});
      ShowWindow(controller_->window_, kind == "minimise" ? SW_MINIMIZE : SW_RESTORE);
      record({{"call", "runtime.window-" + kind + "-done"},
              {"iconic", IsIconic(controller_->window_) != FALSE}});
      done();
    } else if (kind == "wait") {
      // Time passes (ms), the program's message loop running meanwhile.
      after(step.value("ms", 0u), done);
    } else if (kind == "drag") {
      record(play_drag(step));
      done();
    } else if (kind == "request") {
      request(webview, step, done);
    } else if (kind == "title") {
      // The document's title changes (with "uri": a document at that
      // address has been committed).
      if (step.contains("uri")) webview->source_ = step.value("uri", "");
      webview->title_ = step.value("title", "");
      const int handlers =
          webview->document_title_changed_.raise(sender, static_cast<IUnknown*>(nullptr));
      record({{"call", "runtime.raised"},
              {"event", "DocumentTitleChanged"},
              {"title", webview->title_},
              {"handlers", handlers}});
      done();
    } else if (kind == "permission") {
      // A page asks for a permission ("kind": "notifications" or "camera";
      // "uri": the asking origin; with "source", the top-level document's
      // address first).
      if (step.contains("source")) webview->source_ = step.value("source", "");
      const std::string asked = step.value("kind", "notifications");
      auto* args = new PermissionArgs(
          step.value("uri", ""), asked == "camera" ? COREWEBVIEW2_PERMISSION_KIND_CAMERA
                                                   : COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS);
      const int handlers = webview->permission_requested_.raise(sender, args->get());
      record({{"call", "runtime.raised"},
              {"event", "PermissionRequested"},
              {"kind", asked},
              {"source", webview->source_},
              {"handlers", handlers},
              {"outcome", args->outcome()}});
      done();
    } else if (kind == "notification") {
      // A page shows a notification (with "origin", its sender's, and its
      // "title" and "body").
      last_notification_ =
          new Notification(step.value("title", "A message"), step.value("body", "Hello"));
      auto* args = new NotificationArgs(step.value("origin", ""), last_notification_);
      const int handlers = webview->notification_received_.raise(sender, args->get());
      record({{"call", "runtime.raised"},
              {"event", "NotificationReceived"},
              {"handlers", handlers},
              {"handled", args->handled()},
              {"shown_by", args->handled() ? "the host" : "the runtime's own UI"}});
      done();
    } else if (kind == "notification-click" || kind == "notification-dismiss") {
      // The user clicks the program's notification (another window of the
      // stand-in's own in front until then), or lets it go.
      const NotifyIcon icon = notify_icon();
      HWND window = controller_->window_;
      HWND cover = nullptr;
      if (kind == "notification-click") {
        cover = CreateWindowExW(0, L"STATIC", L"Cover", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetForegroundWindow(cover);
      }
      const bool covered = cover && GetForegroundWindow() == cover;
      if (icon.present && icon.callback) {
        const UINT event = kind == "notification-click" ? NIN_BALLOONUSERCLICK : NIN_BALLOONTIMEOUT;
        SendMessageW(icon.window, icon.callback, MAKEWPARAM(0, 0), MAKELPARAM(event, icon.id));
      }
      record({{"call", "runtime.notification-event"},
              {"event", kind},
              {"icon", icon.present},
              {"covered_before", covered},
              {"window_in_front", GetForegroundWindow() == window}});
      if (cover) DestroyWindow(cover);
      done();
    } else if (kind == "notification-close") {
      // The page calls close() on its last notification.
      if (last_notification_) last_notification_->close_from_page();
      record({{"call", "runtime.notification-closed-by-page"}, {"icon", notify_icon().present}});
      done();
    } else if (kind == "activate") {
      // The system activates the program's window or another one (Alt+Tab,
      // a click on a taskbar button), as WM_ACTIVATE tells the window.
      HWND window = controller_->window_;
      const bool active = step.value("active", true);
      record({{"call", "runtime.activate"}, {"active", active}});
      SendMessageW(window, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
      // The keyboard focus goes with the other window; coming back, the
      // window's default handling of WM_ACTIVATE would set it on the window
      // again (and so send it WM_SETFOCUS).
      if (!active) SetFocus(nullptr);
      done();
    } else if (kind == "download-progress") {
      // The last download goes on: "received", "total" (-1 unknown) and
      // "state" ("in-progress", "interrupted", "completed").
      if (!last_download_) {
        record({{"call", "runtime.skipped"}, {"step", step}, {"why", "no download"}});
      } else {
        const std::string state = step.value("state", "in-progress");
        last_download_->progress(step.value("received", 0LL), step.value("total", -1LL),
                                 state == "completed" ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                                 : state == "interrupted"
                                     ? COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED
                                     : COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);
        record({{"call", "runtime.raised"}, {"event", "DownloadProgress"}, {"step", step}});
      }
      done();
    } else if (kind == "download") {
      auto* args = new DownloadStartingArgs(step.value("uri", ""), step.value("path", ""));
      last_download_ = args->operation();
      const int handlers = webview->download_starting_.raise(sender, args->get());
      record({{"call", "runtime.raised"},
              {"event", "DownloadStarting"},
              {"handlers", handlers},
              {"deferred", args->deferred()}});
      args->handlers_returned([args, done] {
        json outcome = args->outcome();
        outcome["call"] = "runtime.finished";
        outcome["event"] = "DownloadStarting";
        record(outcome);
        done();
      });
    } else if (kind == "message") {
      auto* args = new WebMessageArgs(expand(step.value("text", "")), step.value("source", ""));
      const int handlers = webview->web_message_received_.raise(sender, args->get());
      record({{"call", "runtime.raised"}, {"event", "WebMessageReceived"}, {"handlers", handlers}});
      done();
    } else if (kind == "close-request") {
      const int handlers =
          webview->window_close_requested_.raise(sender, static_cast<IUnknown*>(nullptr));
      record(
          {{"call", "runtime.raised"}, {"event", "WindowCloseRequested"}, {"handlers", handlers}});
      done();
    } else if (kind == "unsaved") {
      for (const auto& answer : step.value("answers", json::array())) {
        unload_answers_.push_back(answer.get<std::string>());
      }
      done();
    } else if (kind == "hang") {
      hang(step);
      done();
    } else if (kind == "answer-question") {
      post_after(step.value("after_ms", 0u), [this, step, done] {
        answer_question(step.value("button", ""));
        if (step.value("await_navigation", false)) {
          awaiting_navigation_ = done;
        } else {
          done();
        }
      });
    } else if (kind == "process-failed") {
      auto* args = new ProcessFailedArgs(step);
      const bool browser =
          step.value("kind", 0) == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
      if (browser && scenario().value("browser_exited", "") == "first") browser_exits();
      const int handlers = webview->process_failed_.raise(sender, args->get());
      if (browser && scenario().value("browser_exited", "") != "first") browser_exits();
      record({{"call", "runtime.raised"}, {"event", "ProcessFailed"}, {"handlers", handlers}});
      if (step.value("await_navigation", false)) {
        awaiting_navigation_ = done;
      } else {
        done();
      }
    } else {
      record({{"call", "runtime.unknown-step"}, {"step", step}});
      done();
    }
  }

  // A request to an intercepted address, as the page's engine makes it.
  //
  // A cross-origin request that is not simple (a method other than GET,
  // HEAD and POST, or a header outside the CORS-safelisted ones, such as the
  // bridge's own) is preceded by its CORS preflight, which reaches the
  // program like any request: WebView2Feedback #2943 shows the OPTIONS
  // request raised and answered by the host before the POST. The request
  // itself follows only if that answer passes the CORS check (Fetch
  // standard, "CORS-preflight fetch"); otherwise the page's fetch fails as a
  // network error and nothing more reaches the program. Preflights are not
  // cached here (the engine may keep one for a few seconds).
  //
  // With "origin_header": "withheld" the program gets no Origin header: the
  // reference says the request "may be missing some headers that are added
  // by network stack at a later time", and #2943's POST shows a Referer but
  // no Origin. Which the real runtime does is not documented: tests play
  // both.
  void request(WebView* webview, const json& step, const std::function<void()>& done) {
    const std::string uri = step.value("uri", "");
    if (!webview->filtered(uri)) {
      record({{"call", "runtime.not-intercepted"}, {"uri", uri}});
      done();
      return;
    }
    Headers headers;
    for (const auto& header : step.value("headers", json::array())) {
      headers.emplace_back(header.at(0).get<std::string>(),
                           expand(header.at(1).get<std::string>()));
    }
    const std::string method = step.value("method", "GET");
    const std::optional<std::string> origin = header_of(headers, "Origin");
    const std::string unsafe = unsafe_header_names(headers);
    const bool simple = (method == "GET" || method == "HEAD" || method == "POST") && unsafe.empty();
    if (origin && *origin != origin_of(uri) && !simple) {
      json preflight = {
          {"step", "request"},
          {"uri", uri},
          {"method", "OPTIONS"},
          {"context", step.value("context", "fetch")},
          {"headers", json::array({json::array({"Origin", *origin}),
                                   json::array({"Access-Control-Request-Method", method}),
                                   json::array({"Access-Control-Request-Headers", unsafe})})}};
      Headers preflight_headers;
      for (const auto& header : preflight.at("headers")) {
        preflight_headers.emplace_back(header.at(0).get<std::string>(),
                                       header.at(1).get<std::string>());
      }
      raise_request(webview, preflight, std::move(preflight_headers),
                    [this, webview, step, headers, method, origin = *origin, unsafe,
                     done](const json& answer) mutable {
                      const std::string failure = preflight_failure(answer, origin, method, unsafe);
                      if (!failure.empty()) {
                        record({{"call", "runtime.preflight-failed"},
                                {"uri", step.value("uri", "")},
                                {"why", failure}});
                        done();
                        return;
                      }
                      if (!controller_ || controller_->closed_) {
                        done();
                        return;
                      }
                      raise_request(webview, step, std::move(headers),
                                    [done](const json&) { done(); });
                    });
      return;
    }
    raise_request(webview, step, std::move(headers), [done](const json&) { done(); });
  }

  void raise_request(WebView* webview, const json& step, Headers headers,
                     std::function<void(const json& response)> finished) {
    const std::string uri = step.value("uri", "");
    const std::string method = step.value("method", "GET");
    if (scenario().value("origin_header", "") == "withheld") {
      std::erase_if(headers, [](const auto& header) {
        return lstrcmpiA(header.first.c_str(), "Origin") == 0;
      });
    }
    std::optional<std::string> body;
    if (step.contains("body")) body = expand(step.at("body").get<std::string>());
    const std::string context = step.value("context", "document");
    auto* args = new WebResourceRequestedArgs(
        new Request(uri, method, std::move(headers), std::move(body)),
        context == "document" ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT
        : context == "script" ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT
        : context == "fetch"  ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH
                              : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER);
    const int handlers = webview->web_resource_requested_.raise(webview->get(), args->get());
    record({{"call", "runtime.raised"},
            {"event", "WebResourceRequested"},
            {"method", method},
            {"uri", uri.size() > 200 ? uri.substr(0, 200) + "..." : uri},
            {"uri_length", uri.size()},
            {"handlers", handlers},
            {"deferred", args->deferred()}});
    args->handlers_returned([args, uri, method, finished = std::move(finished)] {
      json response = args->outcome();
      record({{"call", "runtime.finished"},
              {"event", "WebResourceRequested"},
              {"method", method},
              {"uri_length", uri.size()},
              {"body_read", args->body_read()},
              {"response", response}});
      finished(response);
    });
  }

  // A hung page. The reference says the runtime raises ProcessFailed with
  // RENDER_PROCESS_UNRESPONSIVE when the page's main frame stops answering
  // and that it is "raised again every few seconds" while it lasts
  // (ICoreWebView2ProcessFailedEventHandler); the report comes from the
  // engine's hang monitor, whose desktop delay is 15 s, and reports about
  // 15 s apart were measured on another embedding of that engine
  // (chromiumembedded/cef #3969). It never says that the page answers
  // again. The hang ends when the page's process is ended (here: the web
  // view is closed or made afresh) or after for_ms.
  void hang(const json& step) {
    struct Hang {
      Controller* controller;
      UINT interval;
      std::optional<ULONGLONG> until;
      int reports = 0;
    };
    auto state = std::make_shared<Hang>();
    state->controller = controller_;
    state->interval = step.value("interval_ms", 15000u);
    if (step.contains("for_ms"))
      state->until = GetTickCount64() + step.at("for_ms").get<ULONGLONG>();
    auto report = std::make_shared<std::function<void()>>();
    *report = [this, state, report] {
      const bool ended = controller_ != state->controller || controller_->closed_;
      if (ended || (state->until && GetTickCount64() >= *state->until)) {
        record({{"call", "runtime.hang-over"},
                {"reports", state->reports},
                {"why", ended ? "the page's process was ended" : "the page answers again"}});
        *report = nullptr;  // drops the cycle
        return;
      }
      ++state->reports;
      auto* args = new ProcessFailedArgs(
          {{"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
           {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE},
           {"exit_code", 0}});
      WebView* webview = controller_->webview_;
      const int handlers = webview->process_failed_.raise(webview->get(), args->get());
      record({{"call", "runtime.raised"},
              {"event", "ProcessFailed"},
              {"kind", "unresponsive"},
              {"report", state->reports},
              {"handlers", handlers}});
      post_after(state->interval, [report] {
        if (*report) (*report)();
      });
    };
    (*report)();
  }

  // The user presses `button` in the dialog owned by the program's window.
  void answer_question(const std::string& button) {
    struct Search {
      HWND owner;
      HWND dialog = nullptr;
    } search{controller_ ? controller_->window_ : nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == s->owner) {
            s->dialog = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    struct Texts {
      std::vector<std::string> all;
      std::string wanted;
      HWND found = nullptr;
    } texts{{}, button};
    if (search.dialog) {
      EnumChildWindows(
          search.dialog,
          [](HWND child, LPARAM data) -> BOOL {
            auto* t = reinterpret_cast<Texts*>(data);
            wchar_t text[512] = L"";
            GetWindowTextW(child, text, 512);
            const std::string narrow = quorila::narrow(text);
            if (!narrow.empty()) t->all.push_back(narrow);
            if (narrow == t->wanted && !t->found) t->found = child;
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&texts));
    }
    record({{"call", "runtime.answer-question"},
            {"dialog", search.dialog != nullptr},
            {"texts", texts.all},
            {"button", button},
            {"pressed", texts.found != nullptr}});
    if (texts.found) SendMessageW(texts.found, BM_CLICK, 0, 0);
  }

  void close_window(const json& step, const std::function<void()>& done) {
    HWND window = controller_ ? controller_->window_ : nullptr;
    const bool exists = window && IsWindow(window);
    const bool web_view_window = controller_ && IsWindow(controller_->container_);
    record({{"call", "runtime.close-window"},
            {"exists", exists},
            {"web_view_window_exists", web_view_window},
            {"step", step}});
    // The user closes the window: synchronously, so that whatever the
    // earlier steps left pending is still pending. With "destroy" the window
    // goes at once, without the page's word (as when its program ends it).
    if (exists && step.value("destroy", false)) {
      DestroyWindow(window);
    } else if (exists) {
      SendMessageW(window, WM_CLOSE, 0, 0);
    }
    done();
  }

  std::deque<json> steps_;
  std::deque<std::string> unload_answers_;
  bool started_ = false;
  bool active_ = false;
  bool posted_ = false;
  std::function<void()> awaiting_navigation_;
  UINT64 navigations_ = 0;
  Controller* controller_ = nullptr;
  DownloadOperation* last_download_ = nullptr;
  Notification* last_notification_ = nullptr;
};

Player& player() {
  // Not destroyed at exit, so calls that arrive while the process ends still find it.
  static Player* instance = new Player;
  return *instance;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  record({{"call", "webview.Navigate"}, {"uri", text_or_null(uri)}});
  if (!uri) return E_INVALIDARG;
  // The page's beforeunload question before NavigationStarting (as
  // WebView2Feedback #635 describes it), or after it: the reference says
  // neither, so a scenario may ask for the other order
  // ("beforeunload": "after-starting").
  if (scenario().value("beforeunload", "") == "after-starting") {
    player().navigated(quorila::narrow(uri), true);
  } else if (player().page_lets_go(quorila::narrow(uri))) {
    player().navigated(quorila::narrow(uri));
  }
  return S_OK;
}

HRESULT WebView::Reload() {
  record({{"call", "webview.Reload"}, {"source", source_}});
  // Plays the same events as a navigation to the current address. Before a navigation has been let
  // through there is no address, and the call has no further effect.
  if (!source_.empty()) player().navigated(source_);
  return S_OK;
}

// The web view that a process failed while it was being prepared, whose
// script completions are held back.
WebView* failed_while_preparing = nullptr;

// Tells the program that one script was added and gives back the reference taken when the script
// was handed over, so it must be called once for each handler. Script 3 gets the id "script-3"; on
// failure the id is null. The id's text lives only as long as this call.
void confirm_script(int webview, int number, HRESULT result,
                    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  record({{"call", "runtime.script-added"},
          {"webview", webview},
          {"number", number},
          {"result", hresult_hex(result)}});
  const std::wstring id = L"script-" + std::to_wstring(number);
  handler->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr);
  handler->Release();
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  const int number = ++scripts_;
  record({{"call", "webview.AddScriptToExecuteOnDocumentCreated"},
          {"webview", number_},
          {"number", number},
          {"script", text_or_null(script)}});
  if (!script) return E_INVALIDARG;
  capture_from(quorila::narrow(script));
  const json& s = scenario();
  if (number == 1 && number_ == 1 && s.contains("while_preparing")) {
    // The process fails before any script of this web view is confirmed.
    failed_while_preparing = this;
    post([this] {
      const json& failure = scenario().at("while_preparing");
      auto* args = new ProcessFailedArgs(failure);
      const bool browser =
          failure.value("kind", 0) == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
      const int handlers = process_failed_.raise(get(), args->get());
      if (browser) browser_exits();
      record({{"call", "runtime.raised"},
              {"event", "ProcessFailed"},
              {"while", "preparing"},
              {"handlers", handlers}});
    });
  } else if (number == 1 && failed_while_preparing && failed_while_preparing != this) {
    // The web view that failed confirms its scripts late, or never.
    const bool late = s.at("while_preparing").value("late_completions", false);
    WebView* failed = std::exchange(failed_while_preparing, nullptr);
    auto held = std::move(failed->held_);
    for (auto& [earlier, waiting] : held) {
      if (late) {
        post([webview = failed->number_, earlier, waiting] {
          confirm_script(webview, earlier, S_OK, waiting);
        });
      } else {
        waiting->Release();
      }
    }
  }
  if (!handler) return S_OK;
  handler->AddRef();
  if (failed_while_preparing == this) {
    held_.emplace_back(number, handler);
    return S_OK;
  }
  const HRESULT result = outcome_of("scripts", number_).result;
  post([handler, webview = number_, number, result] {
    confirm_script(webview, number, result, handler);
  });
  return S_OK;
}

// The script is recorded but not run. The handler is always told of success with the JSON text
// null, in a later turn of the message loop.
HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  record({{"call", "webview.ExecuteScript"}, {"script", text_or_null(script)}});
  if (!script) return E_INVALIDARG;
  if (!handler) return S_OK;
  handler->AddRef();
  post([handler] {
    handler->Invoke(S_OK, L"null");
    handler->Release();
  });
  return S_OK;
}

HRESULT Controller::Close() {
  record({{"call", "controller.Close"}, {"again", closed_}});
  if (closed_) return S_OK;
  // Set before the handlers are released, because a release can run program code that calls back
  // into this controller; it then finds it closed. A second Close() is recorded with "again" and
  // otherwise succeeds without doing anything.
  closed_ = true;
  webview_->closed();
  return S_OK;
}

HRESULT Environment::create_controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!handler) return E_INVALIDARG;
  static int made = 0;
  const Outcome outcome = outcome_of("controller", ++made);
  if (outcome.at_call && FAILED(outcome.result)) return outcome.result;
  handler->AddRef();
  post([handler, parent, outcome = Outcome(outcome)]() mutable {
    if (SUCCEEDED(outcome.result) && browser_process().releasing) {
      outcome.result = HRESULT_FROM_WIN32(ERROR_BUSY);  // WebView2Feedback #2065
    }
    Controller* controller = nullptr;
    if (SUCCEEDED(outcome.result)) {
      controller = new Controller(parent, new WebView);
      player().controller_made(controller);
      set_external_drop(true);
      add_web_view_window(parent, scenario().value("drop_target", "") == "browser process");
    }
    record({{"call", "runtime.controller-created"}, {"result", hresult_hex(outcome.result)}});
    run_handler([&] { handler->Invoke(outcome.result, controller ? controller->get() : nullptr); });
    handler->Release();
  });
  return S_OK;
}

// What the program put in the environment's options, read as the runtime
// reads them: while the environment is being created.
json read_options(ICoreWebView2EnvironmentOptions* options) {
  if (!options) return nullptr;
  json read = json::object();
  auto text = [&](const char* name,
                  HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    // Starts as null so the CoTaskMemFree() below is harmless when the getter fails and sets
    // nothing. On success the text is ours to free. A failed getter is recorded by its code, such
    // as "0x80004001", and a null text stays null.
    LPWSTR value = nullptr;
    const HRESULT result = (options->*get)(&value);
    read[name] = SUCCEEDED(result) ? text_or_null(value) : json(hresult_hex(result));
    CoTaskMemFree(value);
  };
  text("additional_browser_arguments",
       &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  text("language", &ICoreWebView2EnvironmentOptions::get_Language);
  text("target_compatible_browser_version",
       &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  BOOL sso = FALSE;
  read["allow_single_sign_on"] =
      SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso)) ? json(sso != FALSE)
                                                                           : json(nullptr);
  ICoreWebView2EnvironmentOptions6* options6 = nullptr;
  // The extensions setting sits on a later interface the program's options may not offer. Its
  // absence is recorded as text, which keeps it apart from a getter that failed, recorded as null.
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions6,
                                        reinterpret_cast<void**>(&options6))) &&
      options6) {
    BOOL extensions = FALSE;
    read["browser_extensions"] = SUCCEEDED(options6->get_AreBrowserExtensionsEnabled(&extensions))
                                     ? json(extensions != FALSE)
                                     : json(nullptr);
    options6->Release();
  } else {
    read["browser_extensions"] = "no ICoreWebView2EnvironmentOptions6";
  }
  return read;
}

}  // namespace
}  // namespace standin

using namespace standin;

extern "C" HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  set_main_thread();
  record_taskbar();
  const bool missing = scenario().value("runtime", "installed") == "missing";
  record({{"call", "GetAvailableCoreWebView2BrowserVersionString"},
          {"browser_folder", text_or_null(browser_folder)},
          {"installed", !missing}});
  if (!version) return E_POINTER;
  *version = nullptr;
  if (missing) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return co_string(kBrowserVersion, version);
}

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  set_main_thread();
  make_task_window();
  record({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
          {"browser_folder", text_or_null(browser_folder)},
          {"user_data_folder", text_or_null(data_folder)},
          {"options", read_options(options)}});
  if (!handler) return E_INVALIDARG;
  static int made = 0;
  const Outcome outcome = outcome_of("environment", ++made);
  if (outcome.at_call && FAILED(outcome.result)) return outcome.result;
  handler->AddRef();
  post([handler, outcome] {
    Environment* environment = SUCCEEDED(outcome.result) ? new Environment : nullptr;
    record({{"call", "runtime.environment-created"}, {"result", hresult_hex(outcome.result)}});
    run_handler(
        [&] { handler->Invoke(outcome.result, environment ? environment->get() : nullptr); });
    handler->Release();
  });
  return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Loaded by the program before it makes any window.
  if (reason == DLL_PROCESS_ATTACH) record_app_identity();
  // The process ends: what the program still holds of ours, it leaked.
  if (reason == DLL_PROCESS_DETACH) record(tracking_report());
  return TRUE;
}
