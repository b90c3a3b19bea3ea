#include "shell/win32/webview2_host.h"

#include <ole2.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/wide.h"
#include "shell/answer_once.h"
#include "shell/win32/com_handler.h"
#include "shell/win32/drop_target.h"
#include "shell/win32/missing_runtime_dialog.h"
#include "shell/win32/notification_permission.h"
#include "shell/win32/webview2_desktop.h"
#include "shell/win32/webview2_support.h"

namespace quorila::shell {

using Microsoft::WRL::ComPtr;
using webview2::hresult_text;
using webview2::report_failure;

namespace {

constexpr wchar_t kContainerClass[] = L"QuorilaWebViewContainer";
// A browser process that keeps exiting is not restarted in a loop: its
// third exit within a minute ends the web view for good.
constexpr std::size_t kMaxBrowserExits = 3;
constexpr std::chrono::seconds kBrowserExitWindow{60};
// After the browser process exited, the web view is made again from a new
// environment ("it is recommended that the app restarts from creating a new
// WebView2 Environment": the reference, on CreateCoreWebView2Controller)
// once the old browser has let go of the data folder, which its
// BrowserProcessExited says ("after all resources have been released
// (including the user data folder)"). A web view made on a folder still in
// use fails with ERROR_BUSY (WebView2Feedback #2065): a runtime without that
// event, or one that does not raise it within kBrowserExitWait, gets a few
// tries a moment apart.
constexpr UINT kBrowserExitWaitMs = 2000;
constexpr UINT kBusyRetryDelayMs = 250;
constexpr int kBusyRetries = 8;
const HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);

// Runs `task` on this thread after `ms` milliseconds, from its message loop.
void run_later(UINT ms, std::function<void()> task) {
  static std::map<UINT_PTR, std::function<void()>> waiting;
  const UINT_PTR id = SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR fired, DWORD) {
    KillTimer(nullptr, fired);
    auto found = waiting.find(fired);
    if (found == waiting.end()) return;
    std::function<void()> run = std::move(found->second);
    waiting.erase(found);
    run();
  });
  if (id != 0) {
    waiting.emplace(id, std::move(task));
  } else {
    task();  // no timer to be had: at once
  }
}

// The empty page a close navigates to, so that the page's beforeunload
// handler runs first (see try_close).
constexpr char kCloseAddress[] = "about:blank#closing";

// The loader's entry points, found at run time (see the header).
struct Loader {
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) available_version = nullptr;
  std::string error;
};

template <typename Function>
Function find_entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once and kept for the life of the process.
const Loader& loader() {
  static const Loader instance = [] {
    Loader found;
    HMODULE module =
        LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
      found.error = "WebView2Loader.dll could not be loaded: " +
                    os_error_text(static_cast<long>(GetLastError()));
      return found;
    }
    found.create_environment = find_entry<decltype(found.create_environment)>(
        module, "CreateCoreWebView2EnvironmentWithOptions");
    found.available_version = find_entry<decltype(found.available_version)>(
        module, "GetAvailableCoreWebView2BrowserVersionString");
    if (!found.create_environment || !found.available_version) {
      found.error = "WebView2Loader.dll lacks the functions this program needs";
      found.create_environment = nullptr;
      found.available_version = nullptr;
    }
    return found;
  }();
  return instance;
}

std::string engine_error(HRESULT result) { return "WebView2 error: " + hresult_text(result); }

// The environment's options: our own COM object (the SDK's ready-made one
// needs a library mingw lacks), with the base interface and the one that
// carries the extensions switch.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions6 {
 public:
  explicit EnvironmentOptions(const webview2::EnvironmentSettings& settings)
      : arguments_(settings.browser_arguments),
        language_(settings.language),
        target_version_(settings.target_compatible_browser_version),
        extensions_(settings.browser_extensions ? TRUE : FALSE) {}
  EnvironmentOptions(const EnvironmentOptions&) = delete;
  EnvironmentOptions& operator=(const EnvironmentOptions&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions6)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return com::co_string_copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return assign(value, arguments_);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return com::co_string_copy(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return assign(value, language_);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return com::co_string_copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return assign(value, target_version_);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = allow_single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    allow_single_sign_on_ = allow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* enabled) override {
    if (!enabled) return E_POINTER;
    *enabled = extensions_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL enabled) override {
    extensions_ = enabled;
    return S_OK;
  }

 private:
  ~EnvironmentOptions() = default;

  // Stores a text the runtime hands over; nothing thrown leaves the object.
  static HRESULT assign(LPCWSTR value, std::wstring& field) {
    try {
      field = value ? value : L"";
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  std::atomic<ULONG> references_{1};
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL extensions_ = FALSE;
  BOOL allow_single_sign_on_ = FALSE;
};

// Calls `use` with interface `I` of `object`.
template <typename I, typename F>
HRESULT with_interface(IUnknown* object, const IID& iid, F&& use) {
  ComPtr<I> typed;
  const HRESULT result =
      object->QueryInterface(iid, reinterpret_cast<void**>(typed.GetAddressOf()));
  if (FAILED(result)) return result;
  if (!typed) return E_NOINTERFACE;
  return use(typed.Get());
}

// The settings and the interface version that brings each:
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2settings
HRESULT apply_setting(ICoreWebView2Settings* settings, const shell::SettingValue& value) {
  using shell::EngineSetting;
  const BOOL on = value.enabled ? TRUE : FALSE;
  switch (value.setting) {
    case EngineSetting::StatusBar:
      return settings->put_IsStatusBarEnabled(on);
    case EngineSetting::DefaultContextMenus:
      return settings->put_AreDefaultContextMenusEnabled(on);
    case EngineSetting::ZoomControl:
      return settings->put_IsZoomControlEnabled(on);
    case EngineSetting::DevTools:
      return settings->put_AreDevToolsEnabled(on);
    case EngineSetting::Scripts:
      return settings->put_IsScriptEnabled(on);
    case EngineSetting::UserAgent:
      return with_interface<ICoreWebView2Settings2>(
          settings, IID_ICoreWebView2Settings2,
          [&](ICoreWebView2Settings2* s) { return s->put_UserAgent(widen(value.text).c_str()); });
    case EngineSetting::BrowserAcceleratorKeys:
      return with_interface<ICoreWebView2Settings3>(
          settings, IID_ICoreWebView2Settings3,
          [&](ICoreWebView2Settings3* s) { return s->put_AreBrowserAcceleratorKeysEnabled(on); });
    case EngineSetting::GeneralAutofill:
      return with_interface<ICoreWebView2Settings4>(
          settings, IID_ICoreWebView2Settings4,
          [&](ICoreWebView2Settings4* s) { return s->put_IsGeneralAutofillEnabled(on); });
    case EngineSetting::PinchZoom:
      return with_interface<ICoreWebView2Settings5>(
          settings, IID_ICoreWebView2Settings5,
          [&](ICoreWebView2Settings5* s) { return s->put_IsPinchZoomEnabled(on); });
    case EngineSetting::SwipeNavigation:
      return with_interface<ICoreWebView2Settings6>(
          settings, IID_ICoreWebView2Settings6,
          [&](ICoreWebView2Settings6* s) { return s->put_IsSwipeNavigationEnabled(on); });
    case EngineSetting::NonClientRegionSupport:
      return with_interface<ICoreWebView2Settings9>(
          settings, IID_ICoreWebView2Settings9,
          [&](ICoreWebView2Settings9* s) { return s->put_IsNonClientRegionSupportEnabled(on); });
  }
  return E_INVALIDARG;
}

LRESULT CALLBACK container_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The window the web view lives in, filling the parent's client area.
HWND create_container(HWND parent) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &container_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kContainerClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return nullptr;
  RECT client{};
  GetClientRect(parent, &client);
  return CreateWindowExW(0, kContainerClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                         client.right - client.left, client.bottom - client.top, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

class WebView2Host::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(HWND parent, WebViewOptions options, webview2::EnvironmentSettings settings, PostToMain post)
      : parent_(parent),
        main_thread_(GetCurrentThreadId()),
        options_(std::move(options)),
        settings_(std::move(settings)),
        post_(std::move(post)),
        last_url_(options_.start_url) {}

  void start();
  // Dispatches the thread's messages until creation has ended either way.
  void wait();
  void navigate(const std::string& url);
  void execute_script(const std::string& source);
  std::string current_url() const;
  void resize();
  void moved();
  bool focus();
  bool activated(bool active);
  void close();
  void try_close(std::function<void()> close_window);
  // Makes the web view afresh in the same window and environment:
  // controller, scripts and handlers. The page process of the old one goes
  // with it.
  void restart();
  bool ready() const { return state_ == State::Ready; }
  // Creation ended for want of a usable runtime; the user is to be told.
  bool missing_runtime() const { return missing_runtime_; }
  const std::string& failure() const { return failure_; }
  DWORD main_thread() const { return main_thread_; }

  // Answers for deferred events, on the main thread.
  void finish_resource(std::uint64_t id, SchemeResponse response);
  void finish_window(std::uint64_t id, Decision decision);
  // A report of the drop target.
  void dropped(const DragDropEvent& event);

 private:
  enum class State { Creating, Preparing, Ready, Failed, Closed };

  struct Queued {
    bool is_navigation;
    std::string text;
  };
  struct PendingResource {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    std::string origin;
    Headers answer_headers;
  };
  struct PendingWindow {
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };

  bool open() const { return state_ == State::Preparing || state_ == State::Ready; }
  void environment_created(HRESULT result, ICoreWebView2Environment* environment);
  void create_controller();
  // A creation step failed with `result`: tried again a moment later while
  // the data folder is busy, the missing-runtime dialog where no usable
  // runtime was found, else the end of the web view.
  void creation_failed(HRESULT result, bool environment = false);
  void fail_missing_runtime();
  // Makes the web view afresh from a new environment after its browser
  // process exited (see kBusyRetries).
  void remake();
  void browser_exited(std::uint64_t environment);
  void stop_awaiting();
  static void forget_environment(const ComPtr<ICoreWebView2Environment>& environment,
                                 std::optional<EventRegistrationToken> token);
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT apply_settings();
  void replace_drop_targets();
  HRESULT prepare();
  void script_added(HRESULT result);
  void begin();
  void fail(std::string message);
  void release_engine();
  void run(const Queued& item);
  void decide_window(std::uint64_t id, const NewWindowRequest& request);
  void close_requested();
  void let_window_close();
  // Runs a step of creation; anything it throws ends creation.
  template <typename F>
  void creation_step(F&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      fail(std::string("WebView2 error: ") + e.what());
    } catch (...) {
      fail("WebView2 error: unexpected failure");
    }
  }

  HRESULT navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  HRESULT window_close_requested(IUnknown* args);
  HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void report_process(PageProcessEvent event);
  HRESULT answer(ICoreWebView2WebResourceRequestedEventArgs* args, const SchemeResponse& response);

  // What an event gets while the web view is not open (closing, failed, or
  // its host gone): no navigation, no window; a download is still taken as
  // the runtime proposes it, never with the runtime's prompt.
  static HRESULT cancel_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    return args->put_Cancel(TRUE);
  }
  static HRESULT refuse_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    return args->put_Handled(TRUE);
  }
  static HRESULT take_download(ICoreWebView2DownloadStartingEventArgs* args) {
    return args->put_Handled(TRUE);  // saved where the runtime proposes, without a prompt
  }

  // A handler for an engine event that forwards to `member` while the web
  // view is open, and to `closed` (if any) otherwise. Calls into host code
  // are counted, so that close() from inside one leaves the engine's own
  // call before closing it. Nothing thrown there reaches the engine: the
  // event is then answered as if the web view were closed. Events whose
  // arguments are a bare IUnknown (window close) come without any.
  template <typename Handler, typename Args>
  ComPtr<Handler> event_handler(const IID& iid, HRESULT (Core::*member)(Args*),
                                HRESULT (*closed)(Args*) = nullptr) {
    return com::make_handler<Handler>(
        iid, [weak = weak_from_this(), member, closed](ICoreWebView2*, Args* args) -> HRESULT {
          if (!args && !std::is_same_v<Args, IUnknown>) return S_OK;
          auto self = weak.lock();
          if (!self || !self->open()) return closed ? closed(args) : S_OK;
          struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
          } depth(self->dispatch_depth_);
          try {
            return ((*self).*member)(args);
          } catch (...) {
            return closed ? closed(args) : E_UNEXPECTED;
          }
        });
  }

  const HWND parent_;
  const DWORD main_thread_;
  const WebViewOptions options_;
  const webview2::EnvironmentSettings settings_;
  const PostToMain post_;

  HWND container_ = nullptr;
  State state_ = State::Creating;
  std::string failure_;
  std::string last_url_;
  std::vector<Queued> queued_;
  std::size_t scripts_pending_ = 0;
  // Set while the web view is made afresh after its processes failed.
  bool restarting_ = false;
  // Whether the web view was ready once (the window has it from then on).
  bool made_ = false;
  // Counts the makings of the web view; completions of an earlier one are
  // ignored.
  std::uint64_t generation_ = 0;
  // When the browser process exited lately (see kMaxBrowserExits).
  std::deque<std::chrono::steady_clock::time_point> browser_exits_;
  // The user's close of the window, waiting for the page to let it go, and
  // whether the page has been reported hung since its last navigation.
  std::function<void()> close_window_;
  bool page_hung_ = false;
  // The navigation to the empty page that the user's close started, once
  // the runtime has raised its NavigationStarting (see try_close).
  std::optional<UINT64> close_navigation_;
  // Top-level navigations under way, by the runtime's id: their addresses.
  std::map<UINT64, std::string> navigations_;
  int dispatch_depth_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, PendingResource> resources_;
  std::map<std::uint64_t, PendingWindow> windows_;
  std::vector<HWND> drop_windows_;
  ComPtr<IDropTarget> drop_target_;
  bool drop_notice_given_ = false;
  bool missing_runtime_ = false;
  // The settings this runtime lacks have been reported.
  bool settings_noted_ = false;
  // Making the web view again after its browser exited (see kBusyRetries).
  int busy_retries_ = 0;
  // Environments made so far, the last one whose browser process exited,
  // and the one whose exit is awaited (0: none), kept with its handler.
  std::uint64_t environments_made_ = 0;
  std::uint64_t exited_environment_ = 0;
  std::uint64_t awaited_environment_ = 0;
  ComPtr<ICoreWebView2Environment> awaited_;
  std::optional<EventRegistrationToken> exit_token_;
  std::optional<EventRegistrationToken> awaited_token_;

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  // What the desktop may show of this view, when the host asked for it.
  std::unique_ptr<win32::DesktopWatch> desktop_;
  // Which pages may ask for notifications, when the host has a rule.
  std::unique_ptr<win32::NotificationPermission> notification_permission_;
};

namespace {}  // namespace

bool webview2::runtime_installed() {
  const Loader& l = loader();
  if (!l.available_version) return false;
  com::CoString version;
  const HRESULT found = l.available_version(nullptr, version.put());
  return SUCCEEDED(found) && !version.view().empty();
}

void WebView2Host::Core::start() {
  const Loader& l = loader();
  if (!l.create_environment) {
    fail("WebView2 error: " + l.error);
    return;
  }
  if (!container_) container_ = create_container(parent_);
  if (!container_) {
    fail("WebView2 error: the web view's window could not be created: " +
         os_error_text(static_cast<long>(GetLastError())));
    return;
  }
  ComPtr<ICoreWebView2EnvironmentOptions> environment_options =
      com::adopt<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions(settings_));
  auto created = com::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak = weak_from_this(), generation = ++generation_](HRESULT result,
                                                            ICoreWebView2Environment* environment) {
        auto self = weak.lock();
        if (self && self->generation_ == generation) {
          self->creation_step([&] { self->environment_created(result, environment); });
        }
        return S_OK;
      });
  const wchar_t* data_folder =
      settings_.user_data_folder.empty() ? nullptr : settings_.user_data_folder.c_str();
  const HRESULT result =
      l.create_environment(nullptr, data_folder, environment_options.Get(), created.Get());
  if (FAILED(result)) creation_failed(result, true);
}

void WebView2Host::Core::creation_failed(HRESULT result, bool environment) {
  // "Could not find Edge installation" (the reference, on
  // CreateCoreWebView2EnvironmentWithOptions): no runtime this program can
  // use, which the user is told as when none is installed.
  if (environment && result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && !made_) {
    fail_missing_runtime();
    return;
  }
  if (result == kBusy && busy_retries_ < kBusyRetries) {
    ++busy_retries_;
    release_engine();
    const std::uint64_t generation = ++generation_;  // nothing of this try counts any more
    run_later(kBusyRetryDelayMs, [weak = weak_from_this(), generation] {
      auto self = weak.lock();
      if (self && self->generation_ == generation && self->state_ == State::Creating) {
        self->creation_step([&] { self->start(); });
      }
    });
    return;
  }
  fail(engine_error(result));
}

void WebView2Host::Core::fail_missing_runtime() {
  // The dialog is modal: it is shown once creation has returned (create()),
  // never from inside the runtime's completion handler, where a nested
  // message loop is reentrancy the runtime does not support (WebView2
  // threading model, "Reentrancy").
  if (!made_) missing_runtime_ = true;
  fail(win32::kMissingRuntimeError);
}

void WebView2Host::Core::wait() {
  while (state_ == State::Creating || state_ == State::Preparing) {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The loop is asked to end: leave that to the outer loop.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      fail("WebView2 error: the program was ending while the web view was being created");
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void WebView2Host::Core::environment_created(HRESULT result,
                                             ICoreWebView2Environment* environment) {
  if (state_ != State::Creating) return;
  if (FAILED(result) || !environment) {
    creation_failed(FAILED(result) ? result : E_UNEXPECTED, true);
    return;
  }
  environment_ = environment;
  const std::uint64_t number = ++environments_made_;
  exit_token_.reset();
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2environment5#add_browserprocessexited
  ComPtr<ICoreWebView2Environment5> environment5;
  if (SUCCEEDED(environment_->QueryInterface(
          IID_ICoreWebView2Environment5, reinterpret_cast<void**>(environment5.GetAddressOf()))) &&
      environment5) {
    EventRegistrationToken token{};
    auto exited = com::make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
        IID_ICoreWebView2BrowserProcessExitedEventHandler,
        [weak = weak_from_this(), number](ICoreWebView2Environment*,
                                          ICoreWebView2BrowserProcessExitedEventArgs*) {
          if (auto self = weak.lock()) self->browser_exited(number);
          return S_OK;
        });
    if (SUCCEEDED(environment5->add_BrowserProcessExited(exited.Get(), &token))) {
      exit_token_ = token;
    }
  }
  create_controller();
}

void WebView2Host::Core::create_controller() {
  auto created = com::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak = weak_from_this(), generation = generation_](HRESULT result,
                                                          ICoreWebView2Controller* controller) {
        auto self = weak.lock();
        if (self && self->generation_ == generation) {
          self->creation_step([&] { self->controller_created(result, controller); });
        } else if (SUCCEEDED(result) && controller) {
          controller->Close();  // the host went away, or made its web view afresh, meanwhile
        }
        return S_OK;
      });
  // The default profile (no name), private only when the window asks for it.
  ComPtr<ICoreWebView2Environment10> environment10;
  HRESULT started = environment_->QueryInterface(
      IID_ICoreWebView2Environment10, reinterpret_cast<void**>(environment10.GetAddressOf()));
  if (SUCCEEDED(started) && environment10) {
    ComPtr<ICoreWebView2ControllerOptions> options;
    started = environment10->CreateCoreWebView2ControllerOptions(options.GetAddressOf());
    // Success without options would ask for no controller at all.
    if (SUCCEEDED(started) && !options) started = E_UNEXPECTED;
    if (SUCCEEDED(started)) {
      started = options->put_IsInPrivateModeEnabled(settings_.private_mode ? TRUE : FALSE);
    }
    if (SUCCEEDED(started)) {
      started = environment10->CreateCoreWebView2ControllerWithOptions(container_, options.Get(),
                                                                       created.Get());
    }
  } else if (!settings_.private_mode) {
    started = environment_->CreateCoreWebView2Controller(container_, created.Get());
  } else if (SUCCEEDED(started)) {
    started = E_NOINTERFACE;  // private mode needs controller options
  }
  if (FAILED(started)) creation_failed(started);
}

void WebView2Host::Core::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (state_ != State::Creating) {
    if (SUCCEEDED(result) && controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) {
    creation_failed(FAILED(result) ? result : E_UNEXPECTED);
    return;
  }
  controller_ = controller;
  const HRESULT got = controller_->get_CoreWebView2(webview_.ReleaseAndGetAddressOf());
  if (FAILED(got) || !webview_) {
    fail(engine_error(FAILED(got) ? got : E_UNEXPECTED));
    return;
  }
  // Downloads the host decides on (ICoreWebView2_4) are what the program
  // cannot do without among the later interfaces: a runtime without them is
  // too old for it, which the user is told as when none is installed.
  ComPtr<ICoreWebView2_4> webview4;
  if (FAILED(webview_->QueryInterface(IID_ICoreWebView2_4,
                                      reinterpret_cast<void**>(webview4.GetAddressOf()))) ||
      !webview4) {
    fail_missing_runtime();
    return;
  }
  if (const HRESULT applied = apply_settings(); FAILED(applied)) {
    fail("WebView2 error: the web view's settings could not be applied: " + hresult_text(applied));
    return;
  }
  replace_drop_targets();
  resize();
  // A window that already has the keyboard focus passes it on to the page.
  if (HWND focused = GetFocus(); focused && (focused == parent_ || IsChild(parent_, focused))) {
    focus();
  }
  state_ = State::Preparing;
  if (const HRESULT prepared = prepare(); FAILED(prepared)) {
    fail("WebView2 error: the web view could not be set up: " + hresult_text(prepared));
  }
}

HRESULT WebView2Host::Core::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT result = webview_->get_Settings(settings.GetAddressOf());
  if (FAILED(result)) return result;
  if (!settings) return E_UNEXPECTED;
  for (const auto& value : settings_.settings) {
    result = apply_setting(settings.Get(), value);
    // The settings of later interfaces (user agent to non-client regions)
    // are not needed to show the service: a runtime that lacks one goes on
    // without it, and says so once.
    if (result == E_NOINTERFACE && value.setting >= shell::EngineSetting::UserAgent) {
      if (!settings_noted_) {
        webview2::report_notice("this WebView2 runtime lacks the setting " +
                                std::string(shell::setting_name(value.setting)) +
                                "; going on without it");
      }
      continue;
    }
    if (FAILED(result)) return result;
  }
  settings_noted_ = true;
  return S_OK;
}

void WebView2Host::Core::replace_drop_targets() {
  // The shell's target goes where the runtime registered one on the web
  // view's windows of this process (drop_target.h): files never reach a
  // page, and external drops stay allowed for the runtime, since with them
  // off it blocks every drag, a page's own included (WebView2Feedback
  // #4830). Where no target could be replaced (all on windows of the
  // browser process, #5540), switching external drops off is all that keeps
  // files from the page.
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller4#put_allowexternaldrop
  drop_target_ =
      win32::make_drop_target(parent_, [weak = weak_from_this()](const DragDropEvent& event) {
        if (auto self = weak.lock()) self->dropped(event);
      });
  drop_windows_ = win32::replace_drop_targets(container_, drop_target_.Get());
  if (!drop_windows_.empty()) return;
  drop_target_.Reset();
  ComPtr<ICoreWebView2Controller4> controller4;
  HRESULT result = controller_->QueryInterface(
      IID_ICoreWebView2Controller4, reinterpret_cast<void**>(controller4.GetAddressOf()));
  if (SUCCEEDED(result) && controller4) result = controller4->put_AllowExternalDrop(FALSE);
  if (!drop_notice_given_) {
    drop_notice_given_ = true;
    webview2::report_notice(
        SUCCEEDED(result) ? "no drop target of the web view's could be replaced; files dragged "
                            "onto it are refused, and so is the page's own drag and drop"
                          : "no drop target of the web view's could be replaced, and this "
                            "runtime cannot refuse drops: files dropped onto it reach the page");
  }
}

// Everything the first document must already find in place.
HRESULT WebView2Host::Core::prepare() {
  if (options_.on_desktop_event) {
    desktop_ =
        std::make_unique<win32::DesktopWatch>(webview_.Get(), parent_, options_.on_desktop_event);
  }
  if (options_.may_ask_permissions) {
    notification_permission_ = std::make_unique<win32::NotificationPermission>(
        webview_.Get(), options_.may_ask_permissions);
  }
  EventRegistrationToken token{};
  HRESULT result =
      webview_->add_NavigationStarting(event_handler<ICoreWebView2NavigationStartingEventHandler>(
                                           IID_ICoreWebView2NavigationStartingEventHandler,
                                           &Core::navigation_starting, &Core::cancel_navigation)
                                           .Get(),
                                       &token);
  if (FAILED(result)) return result;
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_navigationcompleted
  result = webview_->add_NavigationCompleted(
      event_handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler, &Core::navigation_completed)
          .Get(),
      &token);
  if (FAILED(result)) return result;
  result =
      webview_->add_NewWindowRequested(event_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                           IID_ICoreWebView2NewWindowRequestedEventHandler,
                                           &Core::new_window_requested, &Core::refuse_window)
                                           .Get(),
                                       &token);
  if (FAILED(result)) return result;
  // Only string messages carry our channel's texts:
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webmessagereceivedeventargs
  result = webview_->add_WebMessageReceived(
      event_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler, &Core::web_message_received)
          .Get(),
      &token);
  if (FAILED(result)) return result;
  result = webview_->add_WindowCloseRequested(
      event_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
          IID_ICoreWebView2WindowCloseRequestedEventHandler, &Core::window_close_requested)
          .Get(),
      &token);
  if (FAILED(result)) return result;
  result = with_interface<ICoreWebView2_4>(
      webview_.Get(), IID_ICoreWebView2_4, [&](ICoreWebView2_4* webview4) {
        // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2downloadstartingeventargs
        return webview4->add_DownloadStarting(
            event_handler<ICoreWebView2DownloadStartingEventHandler>(
                IID_ICoreWebView2DownloadStartingEventHandler, &Core::download_starting,
                &Core::take_download)
                .Get(),
            &token);
      });
  if (FAILED(result)) return result;
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_processfailed
  result = webview_->add_ProcessFailed(
      event_handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler, &Core::process_failed)
          .Get(),
      &token);
  if (FAILED(result)) return result;

  if (!options_.schemes.empty()) {
    // The filter with request sources (ICoreWebView2_22) also catches
    // requests of cross-origin frames and workers; older runtimes get the
    // plain one.
    ComPtr<ICoreWebView2_22> webview22;
    webview_->QueryInterface(IID_ICoreWebView2_22,
                             reinterpret_cast<void**>(webview22.GetAddressOf()));
    for (const auto& entry : options_.schemes) {
      const std::wstring filter = webview2::origin_filter(entry.origin);
      result = webview22 ? webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                               filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                         : webview_->AddWebResourceRequestedFilter(
                               filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      if (FAILED(result)) return result;
    }
    result = webview_->add_WebResourceRequested(
        event_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler, &Core::web_resource_requested)
            .Get(),
        &token);
    if (FAILED(result)) return result;
  }

  // Scripts are added asynchronously; the first navigation waits for all.
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#addscripttoexecuteondocumentcreated
  scripts_pending_ = options_.startup_scripts.size();
  if (scripts_pending_ == 0) {
    begin();
    return S_OK;
  }
  for (const auto& script : options_.startup_scripts) {
    const std::wstring source =
        widen(script.frames == ScriptFrames::TopOnly ? webview2::top_frame_only(script.source)
                                                     : script.source);
    auto added =
        com::make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [weak = weak_from_this(), generation = generation_](HRESULT result, LPCWSTR) {
              // A late completion for a web view since closed counts for nothing.
              auto self = weak.lock();
              if (self && self->generation_ == generation) {
                self->creation_step([&] { self->script_added(result); });
              }
              return S_OK;
            });
    result = webview_->AddScriptToExecuteOnDocumentCreated(source.c_str(), added.Get());
    if (FAILED(result)) return result;
  }
  return S_OK;
}

void WebView2Host::Core::script_added(HRESULT result) {
  if (state_ != State::Preparing) return;
  if (FAILED(result)) {
    fail("WebView2 error: a start-up script could not be added: " + hresult_text(result));
    return;
  }
  if (--scripts_pending_ == 0) begin();
}

void WebView2Host::Core::begin() {
  // A web view made afresh reports its old page gone, and the host decides
  // what it shows; without a host that cares, it starts over. One whose
  // browser exited before it was first ready never showed a page, and its
  // host does not know it yet: it starts at its first address.
  const bool restarted = std::exchange(restarting_, false);
  const bool report_gone = restarted && made_ && static_cast<bool>(options_.on_page_process);
  if (!report_gone && !options_.start_url.empty()) {
    const std::wstring url = widen(options_.start_url);
    if (const HRESULT result = webview_->Navigate(url.c_str()); FAILED(result)) {
      fail("WebView2 error: the web view could not open " + options_.start_url + ": " +
           hresult_text(result));
      return;
    }
  }
  state_ = State::Ready;
  made_ = true;
  busy_retries_ = 0;
  auto queued = std::move(queued_);
  queued_.clear();
  for (const auto& item : queued) {
    if (state_ != State::Ready) break;
    run(item);
  }
  if (report_gone && state_ == State::Ready) options_.on_page_process(PageProcessEvent::Gone);
}

void WebView2Host::Core::restart() {
  // Only the page goes (a hung one): the browser process and its folder
  // stay, and so does the environment; a new controller replaces the old.
  if (!open()) return;
  if (!environment_) {
    remake();
    return;
  }
  ComPtr<ICoreWebView2Environment> environment = environment_;
  const std::optional<EventRegistrationToken> token = exit_token_;
  exit_token_.reset();  // the environment's handler stays
  release_engine();
  environment_ = std::move(environment);
  exit_token_ = token;
  state_ = State::Creating;
  restarting_ = true;
  ++generation_;
  creation_step([&] { create_controller(); });
}

void WebView2Host::Core::remake() {
  if (!open()) return;
  // The old environment is kept, with its handler, until its browser has
  // let go of the data folder.
  ComPtr<ICoreWebView2Environment> old = std::move(environment_);
  const std::optional<EventRegistrationToken> token = std::exchange(exit_token_, std::nullopt);
  const std::uint64_t number = environments_made_;
  release_engine();
  state_ = State::Creating;
  restarting_ = true;
  busy_retries_ = 0;
  if (!old || !token || exited_environment_ >= number) {
    forget_environment(old, token);
    start();
    return;
  }
  awaited_ = std::move(old);
  awaited_token_ = token;
  awaited_environment_ = number;
  const std::uint64_t generation = ++generation_;
  run_later(kBrowserExitWaitMs, [weak = weak_from_this(), generation, number] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || self->awaited_environment_ != number) return;
    self->stop_awaiting();
    self->creation_step([&] { self->start(); });
  });
}

void WebView2Host::Core::browser_exited(std::uint64_t number) {
  exited_environment_ = std::max(exited_environment_, number);
  if (awaited_environment_ == 0 || awaited_environment_ > number) return;
  stop_awaiting();
  if (state_ == State::Creating) creation_step([&] { start(); });
}

void WebView2Host::Core::stop_awaiting() {
  awaited_environment_ = 0;
  forget_environment(std::exchange(awaited_, nullptr), std::exchange(awaited_token_, std::nullopt));
}

void WebView2Host::Core::forget_environment(const ComPtr<ICoreWebView2Environment>& environment,
                                            std::optional<EventRegistrationToken> token) {
  if (!environment || !token) return;
  ComPtr<ICoreWebView2Environment5> environment5;
  if (SUCCEEDED(environment->QueryInterface(
          IID_ICoreWebView2Environment5, reinterpret_cast<void**>(environment5.GetAddressOf()))) &&
      environment5) {
    environment5->remove_BrowserProcessExited(*token);
  }
}

// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_kind
HRESULT WebView2Host::Core::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (const HRESULT result = args->get_ProcessFailedKind(&kind); FAILED(result)) return result;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
      // The web view is closed for good: make it again, once the runtime's
      // call has returned, unless the browser keeps exiting.
      const auto now = std::chrono::steady_clock::now();
      while (!browser_exits_.empty() && now - browser_exits_.front() >= kBrowserExitWindow) {
        browser_exits_.pop_front();
      }
      browser_exits_.push_back(now);
      if (browser_exits_.size() >= kMaxBrowserExits) {
        post_([weak = weak_from_this()] {
          if (auto self = weak.lock()) {
            self->fail("WebView2 error: the web view's browser process exited " +
                       std::to_string(kMaxBrowserExits) + " times within a minute");
          }
        });
      } else {
        post_([weak = weak_from_this()] {
          if (auto self = weak.lock()) self->remake();
        });
      }
      break;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The runtime has put an error page in its place.
      report_process(PageProcessEvent::Gone);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // Raised again every few seconds while the page hangs. A page that
      // hangs while it takes up the user's close (its navigation has
      // started) cannot ask anything: the close goes ahead. Before that
      // start the runtime says nothing of the page's question: it may be up,
      // or the user stayed (see try_close), so the page is asked about as
      // any other, and a close from now on goes at once.
      page_hung_ = true;
      if (close_window_ && close_navigation_) let_window_close();
      report_process(PageProcessEvent::Unresponsive);
      break;
    default:
      break;  // sub-frames and helper processes: the page itself goes on
  }
  return S_OK;
}

void WebView2Host::Core::report_process(PageProcessEvent event) {
  if (!options_.on_page_process) return;
  post_([weak = weak_from_this(), event] {
    auto self = weak.lock();
    if (self && self->state_ == State::Ready) self->options_.on_page_process(event);
  });
}

void WebView2Host::Core::run(const Queued& item) {
  const std::wstring text = widen(item.text);
  if (item.is_navigation) {
    if (const HRESULT result = webview_->Navigate(text.c_str()); FAILED(result)) {
      report_failure("navigating to " + item.text, result);
    }
    return;
  }
  const HRESULT result = webview_->ExecuteScript(
      text.c_str(), com::make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                        IID_ICoreWebView2ExecuteScriptCompletedHandler,
                        [](HRESULT ran, LPCWSTR) {
                          if (FAILED(ran)) report_failure("running a script", ran);
                          return S_OK;
                        })
                        .Get());
  if (FAILED(result)) report_failure("running a script", result);
}

void WebView2Host::Core::navigate(const std::string& url) {
  if (state_ == State::Failed || state_ == State::Closed) return;
  last_url_ = url;
  if (state_ == State::Ready) {
    run(Queued{true, url});
  } else {
    queued_.push_back(Queued{true, url});
  }
}

void WebView2Host::Core::execute_script(const std::string& source) {
  if (state_ == State::Ready) {
    run(Queued{false, source});
  } else if (state_ == State::Creating || state_ == State::Preparing) {
    queued_.push_back(Queued{false, source});
  }
}

std::string WebView2Host::Core::current_url() const {
  if (state_ == State::Ready && webview_) {
    com::CoString source;
    if (SUCCEEDED(webview_->get_Source(source.put())) && !source.view().empty()) {
      return source.utf8();
    }
  }
  return last_url_;
}

void WebView2Host::Core::resize() {
  if (!container_ || !IsWindow(container_)) return;
  // Minimised, the page is only hidden, keeping its size; the window's size
  // comes back with SIZE_RESTORED (the reference, on
  // ICoreWebView2Controller::IsVisible: hide on SIZE_MINIMIZED, show on
  // SIZE_RESTORED).
  if (IsIconic(parent_)) {
    if (!controller_) return;
    if (const HRESULT result = controller_->put_IsVisible(FALSE); FAILED(result)) {
      report_failure("hiding the web view", result);
    }
    return;
  }
  RECT bounds{};
  GetClientRect(parent_, &bounds);
  SetWindowPos(container_, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (!controller_) return;
  if (const HRESULT result = controller_->put_Bounds(bounds); FAILED(result)) {
    report_failure("resizing the web view", result);
  }
  if (const HRESULT result = controller_->put_IsVisible(TRUE); FAILED(result)) {
    report_failure("showing the web view", result);
  }
}

void WebView2Host::Core::moved() {
  if (!controller_) return;
  if (const HRESULT result = controller_->NotifyParentWindowPositionChanged(); FAILED(result)) {
    report_failure("moving the web view", result);
  }
}

bool WebView2Host::Core::focus() {
  if (!controller_) return false;
  if (const HRESULT result = controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      FAILED(result)) {
    report_failure("focusing the page", result);
    return false;
  }
  return true;
}

bool WebView2Host::Core::activated(bool active) {
  if (options_.on_desktop_event) options_.on_desktop_event(desktop::WindowActivation{active});
  return active && focus();
}

void WebView2Host::Core::release_engine() {
  queued_.clear();
  // Deferred events still waiting for the host are finished now: requests
  // fail (rather than go to the network) and no window opens.
  auto resources = std::move(resources_);
  resources_.clear();
  for (auto& [id, pending] : resources) {
    if (const HRESULT result =
            answer(pending.args.Get(),
                   webview2::local_error_response(503, "The web view was closed.", pending.origin,
                                                  pending.answer_headers));
        FAILED(result)) {
      report_failure("answering a request of a closing web view", result);
    }
    if (const HRESULT result = pending.deferral->Complete(); FAILED(result)) {
      report_failure("finishing a request of a closing web view", result);
    }
  }
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [id, pending] : windows) {
    if (const HRESULT result = pending.args->put_Handled(TRUE); FAILED(result)) {
      report_failure("refusing a new window of a closing web view", result);
    }
    if (const HRESULT result = pending.deferral->Complete(); FAILED(result)) {
      report_failure("finishing a new-window request of a closing web view", result);
    }
  }
  for (HWND window : drop_windows_) RevokeDragDrop(window);
  drop_windows_.clear();
  drop_target_.Reset();
  desktop_.reset();
  notification_permission_.reset();
  webview_.Reset();
  forget_environment(environment_, std::exchange(exit_token_, std::nullopt));
  environment_.Reset();
  if (state_ == State::Closed || state_ == State::Failed) stop_awaiting();
  ComPtr<ICoreWebView2Controller> controller = std::move(controller_);
  if (!controller) return;
  if (dispatch_depth_ > 0) {
    // Inside one of the engine's own calls: close once it has returned. The
    // parent window may be on its way out (WM_DESTROY), so the web view moves
    // to a message-only parent until then.
    controller->put_IsVisible(FALSE);
    controller->put_ParentWindow(HWND_MESSAGE);
    post_([controller] { controller->Close(); });
  } else {
    controller->Close();
  }
}

void WebView2Host::Core::close() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  release_engine();
}

void WebView2Host::Core::fail(std::string message) {
  if (state_ == State::Failed || state_ == State::Closed) return;
  state_ = State::Failed;
  failure_ = std::move(message);
  release_engine();
  // Before it was first ready, creation itself returns the failure; after,
  // the window would stay blank for good: the host hears of it.
  if (made_ && options_.on_engine_lost) options_.on_engine_lost(failure_);
}

void WebView2Host::Core::dropped(const DragDropEvent& event) {
  if (open() && options_.on_drag_drop) options_.on_drag_drop(event);
}

HRESULT WebView2Host::Core::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  // Only the top-level document's navigations arrive here; frames have an
  // event of their own.
  com::CoString uri;
  if (FAILED(args->get_Uri(uri.put()))) return args->put_Cancel(TRUE);
  // Reading the address may have let a nested message loop close the window.
  if (!open()) return args->put_Cancel(TRUE);
  page_hung_ = false;
  UINT64 id = 0;
  const bool has_id = SUCCEEDED(args->get_NavigationId(&id));
  if (close_window_ && uri.utf8() == kCloseAddress) {
    // The user's close: it goes ahead once the empty page has loaded, that
    // is, once the page (or the user, in the runtime's question) let the
    // current one go; the question may come before this event or after it
    // (see try_close). A navigation whose end cannot be told apart from
    // the others' is the old page's end already.
    if (has_id) {
      close_navigation_ = id;
    } else {
      let_window_close();
    }
    return S_OK;
  }
  if (options_.on_navigation) {
    // The runtime's Source is still the document shown: it changes once the
    // new one commits (SourceChanged).
    com::CoString source;
    NavigationRequest request{uri.utf8()};
    if (SUCCEEDED(webview_->get_Source(source.put()))) request.committed_url = source.utf8();
    if (options_.on_navigation(request) == Decision::Refuse) return args->put_Cancel(TRUE);
  }
  if (has_id) {
    if (navigations_.size() > 64) navigations_.clear();  // completions that never came
    navigations_[id] = uri.utf8();
  }
  return S_OK;
}

// A top-level navigation ended (sub-frames have an event of their own). One
// that failed for want of an answer from the network may be taken by the
// host, which then navigates elsewhere; the runtime's error page shows until
// then. An HTTP error status is an answer: the runtime reports IsSuccess
// FALSE for it too, with the status in HttpStatusCode.
HRESULT WebView2Host::Core::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id))) return S_OK;
  if (close_navigation_ == id) {
    close_navigation_.reset();
    BOOL left = FALSE;
    if (SUCCEEDED(args->get_IsSuccess(&left)) && left) {
      let_window_close();
    } else {
      // The user stayed (the runtime cancels the navigation), or the empty
      // page failed: the window stays, with its page.
      close_window_ = nullptr;
    }
    return S_OK;
  }
  const auto found = navigations_.find(id);
  if (found == navigations_.end()) return S_OK;
  const std::string url = found->second;
  navigations_.erase(found);
  BOOL success = TRUE;
  if (FAILED(args->get_IsSuccess(&success))) return S_OK;
  if (success) {
    // A page shown since the user's close: the user stayed, and the page
    // has moved on; a hang from now on does not close the window.
    close_window_ = nullptr;
    return S_OK;
  }
  ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
  int http_status = 0;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                     reinterpret_cast<void**>(args2.GetAddressOf()))) &&
      args2 && SUCCEEDED(args2->get_HttpStatusCode(&http_status)) && http_status > 0) {
    return S_OK;
  }
  COREWEBVIEW2_WEB_ERROR_STATUS status{};
  if (FAILED(args->get_WebErrorStatus(&status))) return S_OK;
  if (webview2::network_failure(status) && options_.on_network_failure) {
    (void)options_.on_network_failure(url);
  }
  return S_OK;
}

HRESULT WebView2Host::Core::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Without a handler, the engine does its default (a popup window).
  if (!options_.on_new_window) return S_OK;
  NewWindowRequest request;
  com::CoString uri;
  if (SUCCEEDED(args->get_Uri(uri.put()))) request.url = uri.utf8();
  // The runtime's pop-up blocker is off, "so the app is able to use this
  // flag to block non-user initiated popups" (the reference, on
  // IsUserInitiated); a request whose flag cannot be read counts as one.
  BOOL user = FALSE;
  request.user_gesture = SUCCEEDED(args->get_IsUserInitiated(&user)) && user != FALSE;
  ComPtr<ICoreWebView2WindowFeatures> features;
  if (SUCCEEDED(args->get_WindowFeatures(features.GetAddressOf())) && features) {
    BOOL has_position = FALSE, has_size = FALSE;
    UINT32 left = 0, top = 0, width = 0, height = 0;
    if (FAILED(features->get_HasPosition(&has_position)) || FAILED(features->get_Left(&left)) ||
        FAILED(features->get_Top(&top))) {
      has_position = FALSE;
    }
    if (FAILED(features->get_HasSize(&has_size)) || FAILED(features->get_Width(&width)) ||
        FAILED(features->get_Height(&height))) {
      has_size = FALSE;
    }
    request.features = webview2::window_features(has_position != FALSE, has_size != FALSE, left,
                                                 top, width, height);
  }
  // A deferral lets the decision come after the handler returns; Handled
  // set before it completes means no window opens:
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2newwindowrequestedeventargs
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
    return args->put_Handled(TRUE);  // no way to answer later: refuse
  }
  // The guard may hand the address to the system, which can take its time
  // or show a window of its own: it runs once the engine's call is over.
  const std::uint64_t id = next_id_++;
  windows_.emplace(id, PendingWindow{args, deferral});
  post_([weak = weak_from_this(), id, request = std::move(request)] {
    if (auto self = weak.lock()) self->decide_window(id, request);
  });
  return S_OK;
}

void WebView2Host::Core::decide_window(std::uint64_t id, const NewWindowRequest& request) {
  if (!windows_.contains(id)) return;  // finished when the web view closed
  if (!open()) {
    finish_window(id, Decision::Refuse);
    return;
  }
  try {
    options_.on_new_window(request, std::make_unique<OnceDeferral>(
                                        [core = weak_from_this(), id, main_thread = main_thread_,
                                         post = post_](Decision decision) {
                                          // Decided on the main thread, it finishes at once; from
                                          // another thread, through a task on the main thread.
                                          if (GetCurrentThreadId() == main_thread) {
                                            if (auto self = core.lock())
                                              self->finish_window(id, decision);
                                            return;
                                          }
                                          post([core, id, decision] {
                                            if (auto self = core.lock())
                                              self->finish_window(id, decision);
                                          });
                                        }));
  } catch (...) {
    finish_window(id, Decision::Refuse);
  }
}

void WebView2Host::Core::finish_window(std::uint64_t id, Decision decision) {
  auto found = windows_.find(id);
  if (found == windows_.end()) return;
  PendingWindow pending = std::move(found->second);
  windows_.erase(found);
  // Not handled: the engine opens its own pop-up window for the page. A web
  // view that closed meanwhile opens nothing.
  if (decision == Decision::Refuse || !open()) {
    if (const HRESULT result = pending.args->put_Handled(TRUE); FAILED(result)) {
      report_failure("refusing a new window", result);
    }
  }
  if (const HRESULT result = pending.deferral->Complete(); FAILED(result)) {
    report_failure("finishing a new-window request", result);
  }
}

HRESULT WebView2Host::Core::web_resource_requested(
    ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.GetAddressOf())) || !request) return S_OK;
  com::CoString uri;
  if (FAILED(request->get_Uri(uri.put()))) return S_OK;
  SchemeRequest scheme_request;
  scheme_request.url = uri.utf8();
  const SchemeHandlerEntry* entry = handler_for(options_.schemes, scheme_request.url);
  if (!entry) return S_OK;
  if (!entry->handler)
    return answer(args, webview2::local_error_response(404, "Not found.", entry->origin,
                                                       entry->answer_headers));

  // The body only as far as the handler takes it (local pages take none),
  // so a page cannot hold this thread up with a large one.
  com::CoString method;
  if (SUCCEEDED(request->get_Method(method.put()))) scheme_request.method = method.utf8();
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (SUCCEEDED(request->get_Headers(headers.GetAddressOf())) && headers &&
      SUCCEEDED(headers->GetIterator(iterator.GetAddressOf())) && iterator) {
    BOOL has_header = FALSE;
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has_header)) && has_header) {
      com::CoString name, value;
      if (SUCCEEDED(iterator->GetCurrentHeader(name.put(), value.put()))) {
        scheme_request.headers.emplace_back(name.utf8(), value.utf8());
      }
      BOOL has_next = FALSE;
      if (FAILED(iterator->MoveNext(&has_next)) || !has_next) break;
    }
  }

  webview2::add_origin_from_referer(scheme_request.headers);

  ComPtr<IStream> content;
  if (entry->max_body > 0 && SUCCEEDED(request->get_Content(content.GetAddressOf())) && content) {
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (scheme_request.body.size() < entry->max_body) {
      const std::size_t wanted =
          std::min(chunk.size(), entry->max_body - scheme_request.body.size());
      ULONG read = 0;
      const HRESULT result = content->Read(chunk.data(), static_cast<ULONG>(wanted), &read);
      if (FAILED(result)) break;
      scheme_request.body.insert(scheme_request.body.end(), chunk.begin(), chunk.begin() + read);
      if (result == S_FALSE || read == 0) break;
    }
  }

  // The answer is set on the arguments before the deferral completes:
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webresourcerequestedeventargs
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
    return answer(args, webview2::local_error_response(500, "The request could not be deferred.",
                                                       entry->origin, entry->answer_headers));
  }
  const std::uint64_t id = next_id_++;
  resources_.emplace(id, PendingResource{args, deferral, entry->origin, entry->answer_headers});
  entry->handler(
      std::move(scheme_request),
      std::make_shared<PostedResponder>(
          post_, [core = weak_from_this(), id, origin = entry->origin,
                  headers = entry->answer_headers](std::optional<SchemeResponse> response) {
            auto self = core.lock();
            if (!self) return;
            // Dropped unanswered: the runtime cannot fail an
            // intercepted request, so it gets an error answer.
            self->finish_resource(
                id, response ? std::move(*response)
                             : webview2::local_error_response(500, "The request was not answered.",
                                                              origin, headers));
          }));
  return S_OK;
}

void WebView2Host::Core::finish_resource(std::uint64_t id, SchemeResponse response) {
  auto found = resources_.find(id);
  if (found == resources_.end()) return;
  PendingResource pending = std::move(found->second);
  resources_.erase(found);
  if (const HRESULT result = answer(pending.args.Get(), response); FAILED(result)) {
    // An answer the engine refused (a bad status, say) must still not let
    // the request through to the network.
    report_failure("answering a local request", result);
    if (const HRESULT fallback =
            answer(pending.args.Get(),
                   webview2::local_error_response(500, "The response could not be delivered.",
                                                  pending.origin, pending.answer_headers));
        FAILED(fallback)) {
      report_failure("answering a local request with an error", fallback);
    }
  }
  if (const HRESULT result = pending.deferral->Complete(); FAILED(result)) {
    report_failure("finishing a local request", result);
  }
}

HRESULT WebView2Host::Core::answer(ICoreWebView2WebResourceRequestedEventArgs* args,
                                   const SchemeResponse& response) {
  if (!environment_) return E_UNEXPECTED;
  if (response.status < 100 || response.status > 999) return E_INVALIDARG;
  if (response.body.size() > UINT_MAX) return E_OUTOFMEMORY;
  ComPtr<IStream> stream;
  if (!response.body.empty()) {
    stream = com::adopt(
        SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    if (!stream) return E_OUTOFMEMORY;
  }
  std::string reason = response.reason;
  if (reason.empty() || reason.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    reason = webview2::reason_phrase(response.status);
  }
  const std::wstring headers = widen(webview2::response_header_block(response.headers));
  ComPtr<ICoreWebView2WebResourceResponse> made;
  const HRESULT result = environment_->CreateWebResourceResponse(
      stream.Get(), response.status, widen(reason).c_str(), headers.c_str(), made.GetAddressOf());
  if (FAILED(result)) return result;
  return args->put_Response(made.Get());
}

HRESULT WebView2Host::Core::web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!options_.on_message) return S_OK;
  com::CoString text;
  // Messages that are not strings are not for us.
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
  com::CoString source;
  if (FAILED(args->get_Source(source.put()))) return S_OK;  // no sender: not delivered
  options_.on_message(PageMessage{text.utf8(), source.utf8()});
  return S_OK;
}

HRESULT WebView2Host::Core::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  DownloadRequest request;
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (SUCCEEDED(args->get_DownloadOperation(operation.GetAddressOf())) && operation) {
    com::CoString uri;
    if (SUCCEEDED(operation->get_Uri(uri.put()))) request.url = uri.utf8();
  }
  com::CoString path;
  if (SUCCEEDED(args->get_ResultFilePath(path.put()))) request.proposed_path = path.utf8();
  const std::string proposed = request.proposed_path;
  // Without a handler of the host's, every download is taken as proposed.
  if (options_.on_download && !options_.on_download(request)) {
    return S_OK;  // the engine's own prompt and path
  }
  if (request.proposed_path != proposed) {
    const std::wstring chosen = widen(request.proposed_path);
    if (request.proposed_path.empty() || FAILED(args->put_ResultFilePath(chosen.c_str()))) {
      // Never save somewhere the host did not choose.
      return args->put_Cancel(TRUE);
    }
  }
  // Taken by the host: saved without a prompt or the engine's download list.
  if (desktop_ && operation) desktop_->watch(operation.Get());
  return args->put_Handled(TRUE);
}

HRESULT WebView2Host::Core::window_close_requested(IUnknown*) {
  // Closing tears the web view down, so it happens after the engine's call
  // has returned.
  post_([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->close_requested();
  });
  return S_OK;
}

void WebView2Host::Core::close_requested() {
  if (state_ != State::Ready) return;
  if (options_.on_close_requested) {
    options_.on_close_requested();
    return;
  }
  // By default only the web view goes: its container window is destroyed
  // and the window around it stays, with an empty page area.
  close();
  if (container_ && IsWindow(container_)) DestroyWindow(container_);
  container_ = nullptr;
}

// The user closes the window. The runtime offers no way to close a web view
// that asks the page first: closing the controller "is synchronous and won't
// trigger the beforeunload event" (ICoreWebView2Controller::Close; a call
// that would is asked for in WebView2Feedback #1690 and #3761). What does
// run the page's beforeunload handler, with the runtime's own "leave page?"
// question while default script dialogs are on
// (ICoreWebView2Settings::AreDefaultScriptDialogsEnabled, TRUE by default), is
// a navigation: the host navigates to an empty page of its own and lets the
// window go when that navigation has completed successfully, that is once
// the page (or the user, in the runtime's question) has let the current one
// go and the old page is gone. The reference does not say whether the
// question comes before NavigationStarting or after it: a page's
// beforeunload runs before NavigationStarting in WebView2Feedback #635 ("this
// is the expected behavior"), and then a stay starts nothing; where it comes
// after, a stay ends the navigation as cancelled (IsSuccess FALSE). Both keep
// the window.
void WebView2Host::Core::try_close(std::function<void()> close_window) {
  close_window_ = std::move(close_window);
  if (state_ != State::Ready || page_hung_) {
    let_window_close();
    return;
  }
  // The empty page shows already: its completion went missing.
  com::CoString source;
  if (SUCCEEDED(webview_->get_Source(source.put())) && source.utf8() == kCloseAddress) {
    let_window_close();
    return;
  }
  const std::wstring address = widen(kCloseAddress);
  if (FAILED(webview_->Navigate(address.c_str()))) let_window_close();
}

void WebView2Host::Core::let_window_close() {
  auto close_window = std::move(close_window_);
  close_window_ = nullptr;
  // Closing destroys the web view: after the runtime's call has returned.
  if (close_window) post_(std::move(close_window));
}

Result<std::unique_ptr<WebView2Host>> WebView2Host::create(HWND parent, WebViewOptions options,
                                                           webview2::EnvironmentSettings settings,
                                                           PostToMain post_to_main) {
  auto core = std::make_shared<Core>(parent, std::move(options), std::move(settings), post_to_main);
  core->start();
  core->wait();
  if (!core->ready()) {
    if (core->missing_runtime()) win32::show_missing_runtime_dialog(nullptr);
    std::string failure = core->failure();
    core->close();
    return make_error(failure.empty() ? "WebView2 error: the web view was closed" : failure);
  }
  return std::unique_ptr<WebView2Host>(
      new WebView2Host(std::move(core), parent, std::move(post_to_main)));
}

WebView2Host::~WebView2Host() { core_->close(); }

void WebView2Host::navigate(const std::string& url) { core_->navigate(url); }
void WebView2Host::execute_script(const std::string& source) { core_->execute_script(source); }
std::string WebView2Host::current_url() const { return core_->current_url(); }
void WebView2Host::parent_resized() { core_->resize(); }
void WebView2Host::parent_moved() { core_->moved(); }
void WebView2Host::focus() { core_->focus(); }
bool WebView2Host::activated(bool active) { return core_->activated(active); }
void WebView2Host::close() { core_->close(); }
void WebView2Host::try_close(std::function<void()> close_window) {
  core_->try_close(std::move(close_window));
}
// The runtime cannot end one page's process by itself: the web view is made
// afresh, which ends the old page with it.
void WebView2Host::terminate_page_process() { core_->restart(); }
// The reference says only that the report is raised again "every few
// seconds" while the page hangs (ICoreWebView2ProcessFailedEventHandler,
// RENDER_PROCESS_UNRESPONSIVE). It comes from the engine's hang monitor,
// whose delay on desktops is 15 s, and reports about 15 s apart have been
// measured on another embedding of the same engine (chromiumembedded/cef
// #3969); the recovery treats reports up to two intervals apart as one hang.
HangReports WebView2Host::hang_reports() const {
  return HangReports{false, std::chrono::seconds(15)};
}
void WebView2Host::ask_about_hang(HangQuestion question, std::function<void(HangAnswer)> answered) {
  hang_.ask(question, std::move(answered));
}
void WebView2Host::withdraw_hang_question() { hang_.withdraw(); }

}  // namespace quorila::shell
