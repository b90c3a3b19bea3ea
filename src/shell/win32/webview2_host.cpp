#include "shell/win32/webview2_host.h"

#include <shlwapi.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/wide.h"
#include "shell/win32/com_handler.h"
#include "shell/win32/webview2_support.h"

// The runtime version the SDK targets, read from the SDK by the build.
#ifndef QUORILA_WEBVIEW2_TARGET_VERSION
#error "QUORILA_WEBVIEW2_TARGET_VERSION must name the SDK's target runtime version"
#endif

namespace quorila::shell {

using Microsoft::WRL::ComPtr;
using webview2::hresult_text;

namespace {

constexpr wchar_t kTargetVersion[] = L"" QUORILA_WEBVIEW2_TARGET_VERSION;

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
    if (!found.create_environment) {
      found.error = "WebView2Loader.dll lacks CreateCoreWebView2EnvironmentWithOptions";
    }
    return found;
  }();
  return instance;
}

// Why the environment could not be made: most often, no runtime at all.
std::string environment_failure(HRESULT result) {
  const Loader& l = loader();
  if (l.available_version) {
    com::CoString version;
    const HRESULT found = l.available_version(nullptr, version.put());
    if (FAILED(found) || version.view().empty()) {
      return "The WebView2 runtime is not installed: " + hresult_text(result);
    }
    return "The WebView2 runtime " + version.utf8() +
           " could not be started: " + hresult_text(result);
  }
  return "The WebView2 runtime could not be started: " + hresult_text(result);
}

// The options the environment is created with: our own small COM object, as
// the SDK's ready-made one needs a library mingw lacks.
class EnvironmentOptions final : public com::Object<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(const EnvironmentSettings& settings)
      : Object(IID_ICoreWebView2EnvironmentOptions),
        arguments_(settings.additional_browser_arguments),
        language_(settings.language),
        target_version_(settings.target_compatible_browser_version.empty()
                            ? std::wstring(kTargetVersion)
                            : settings.target_compatible_browser_version) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return com::co_string_copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return com::co_string_copy(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return com::co_string_copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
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

 private:
  ~EnvironmentOptions() override = default;

  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL allow_single_sign_on_ = FALSE;
};

SchemeResponse error_response(int status, std::string text) {
  SchemeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace

class WebView2Host::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(HWND parent, WebViewOptions options, EnvironmentSettings settings, PostToMain post,
       FailureHandler on_failed)
      : parent_(parent),
        options_(std::move(options)),
        settings_(std::move(settings)),
        post_(std::move(post)),
        on_failed_(std::move(on_failed)),
        last_url_(options_.start_url) {}

  void start();
  void navigate(const std::string& url);
  void execute_script(const std::string& source);
  std::string current_url() const;
  void resize();
  void moved();
  void focus();
  void close();
  bool ready() const { return state_ == State::Ready; }
  const std::string& failure() const { return failure_; }

  // Answers for deferred events, on the main thread.
  void finish_resource(std::uint64_t id, SchemeResponse response);
  void finish_window(std::uint64_t id, Decision decision);

 private:
  enum class State { Creating, Preparing, Ready, Failed, Closed };

  struct Queued {
    bool is_navigation;
    std::string text;
  };
  struct PendingResource {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };
  struct PendingWindow {
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };

  void environment_created(HRESULT result, ICoreWebView2Environment* environment);
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT prepare();
  void script_added(HRESULT result);
  void begin();
  void fail(std::string message);
  void release_engine();
  void run(const Queued& item);

  HRESULT navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  HRESULT window_close_requested(IUnknown* args);
  HRESULT answer(ICoreWebView2WebResourceRequestedEventArgs* args, const SchemeResponse& response);

  // A handler for an engine event that forwards to `member` while the web
  // view is open. Calls into host code are counted, so that close() from
  // inside one leaves the engine's own call before closing it. Events whose
  // arguments are a bare IUnknown (window close) come without any.
  template <typename Handler, typename Args>
  ComPtr<Handler> event_handler(const IID& iid, HRESULT (Core::*member)(Args*)) {
    return com::make_handler<Handler>(
        iid, [weak = weak_from_this(), member](ICoreWebView2*, Args* args) -> HRESULT {
          auto self = weak.lock();
          if (!self || self->state_ == State::Closed || self->state_ == State::Failed ||
              (!args && !std::is_same_v<Args, IUnknown>)) {
            return S_OK;
          }
          ++self->dispatch_depth_;
          HRESULT result = E_UNEXPECTED;
          try {
            result = ((*self).*member)(args);
          } catch (...) {
            // Nothing may escape into the engine.
          }
          --self->dispatch_depth_;
          return result;
        });
  }

  const HWND parent_;
  const WebViewOptions options_;
  const EnvironmentSettings settings_;
  const PostToMain post_;
  const FailureHandler on_failed_;

  State state_ = State::Creating;
  std::string failure_;
  std::string last_url_;
  std::vector<Queued> queued_;
  std::size_t scripts_pending_ = 0;
  int dispatch_depth_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, PendingResource> resources_;
  std::map<std::uint64_t, PendingWindow> windows_;

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
};

namespace {

// Finishes one intercepted request from any thread, through the main thread.
// Dropped unanswered, it answers 500.
class Responder final : public SchemeResponder {
 public:
  Responder(std::weak_ptr<WebView2Host::Core> core, std::uint64_t id, WebView2Host::PostToMain post)
      : core_(std::move(core)), id_(id), post_(std::move(post)) {}
  ~Responder() override {
    if (!answered_.exchange(true)) {
      send(error_response(500, "The request was not answered."));
    }
  }

  void respond(SchemeResponse response) override {
    if (answered_.exchange(true)) return;
    send(std::move(response));
  }

 private:
  void send(SchemeResponse response) {
    post_([core = core_, id = id_, response = std::move(response)]() mutable {
      if (auto self = core.lock()) self->finish_resource(id, std::move(response));
    });
  }

  std::weak_ptr<WebView2Host::Core> core_;
  const std::uint64_t id_;
  const WebView2Host::PostToMain post_;
  std::atomic<bool> answered_{false};
};

// The answer to one new-window request; destroyed undecided, it refuses.
class WindowDeferral final : public NewWindowDeferral {
 public:
  WindowDeferral(std::weak_ptr<WebView2Host::Core> core, std::uint64_t id,
                 WebView2Host::PostToMain post)
      : core_(std::move(core)), id_(id), post_(std::move(post)) {}
  ~WindowDeferral() override {
    if (!decided_.exchange(true)) send(Decision::Refuse);
  }

  void decide(Decision decision) override {
    if (decided_.exchange(true)) return;
    send(decision);
  }

 private:
  void send(Decision decision) {
    post_([core = core_, id = id_, decision] {
      if (auto self = core.lock()) self->finish_window(id, decision);
    });
  }

  std::weak_ptr<WebView2Host::Core> core_;
  const std::uint64_t id_;
  const WebView2Host::PostToMain post_;
  std::atomic<bool> decided_{false};
};

}  // namespace

void WebView2Host::Core::start() {
  const Loader& l = loader();
  if (!l.create_environment) {
    fail(l.error);
    return;
  }
  ComPtr<ICoreWebView2EnvironmentOptions> environment_options =
      com::adopt<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions(settings_));
  auto created = com::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak = weak_from_this()](HRESULT result, ICoreWebView2Environment* environment) {
        if (auto self = weak.lock()) self->environment_created(result, environment);
        return S_OK;
      });
  const wchar_t* data_folder =
      settings_.user_data_folder.empty() ? nullptr : settings_.user_data_folder.c_str();
  const HRESULT result =
      l.create_environment(nullptr, data_folder, environment_options.Get(), created.Get());
  if (FAILED(result)) fail(environment_failure(result));
}

void WebView2Host::Core::environment_created(HRESULT result,
                                             ICoreWebView2Environment* environment) {
  if (state_ != State::Creating) return;
  if (FAILED(result) || !environment) {
    fail(environment_failure(FAILED(result) ? result : E_UNEXPECTED));
    return;
  }
  environment_ = environment;
  auto created = com::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak = weak_from_this()](HRESULT result, ICoreWebView2Controller* controller) {
        if (auto self = weak.lock()) {
          self->controller_created(result, controller);
        } else if (SUCCEEDED(result) && controller) {
          controller->Close();  // the host went away meanwhile
        }
        return S_OK;
      });
  const HRESULT started = environment_->CreateCoreWebView2Controller(parent_, created.Get());
  if (FAILED(started)) fail("The web view could not be created: " + hresult_text(started));
}

void WebView2Host::Core::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (state_ != State::Creating) {
    if (SUCCEEDED(result) && controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) {
    fail("The web view could not be created: " +
         hresult_text(FAILED(result) ? result : E_UNEXPECTED));
    return;
  }
  controller_ = controller;
  const HRESULT got = controller_->get_CoreWebView2(webview_.ReleaseAndGetAddressOf());
  if (FAILED(got) || !webview_) {
    fail("The web view could not be created: " + hresult_text(FAILED(got) ? got : E_UNEXPECTED));
    return;
  }
  resize();
  state_ = State::Preparing;
  if (const HRESULT prepared = prepare(); FAILED(prepared)) {
    fail("The web view could not be set up: " + hresult_text(prepared));
  }
}

// Everything the first document must already find in place.
HRESULT WebView2Host::Core::prepare() {
  EventRegistrationToken token{};
  HRESULT result = webview_->add_NavigationStarting(
      event_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler, &Core::navigation_starting)
          .Get(),
      &token);
  if (FAILED(result)) return result;
  result = webview_->add_NewWindowRequested(
      event_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler, &Core::new_window_requested)
          .Get(),
      &token);
  if (FAILED(result)) return result;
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

  // Downloads can be watched from runtime 1.0.902 on (ICoreWebView2_4).
  ComPtr<ICoreWebView2_4> webview4;
  if (SUCCEEDED(webview_->QueryInterface(IID_ICoreWebView2_4,
                                         reinterpret_cast<void**>(webview4.GetAddressOf())))) {
    result = webview4->add_DownloadStarting(
        event_handler<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler, &Core::download_starting)
            .Get(),
        &token);
    if (FAILED(result)) return result;
  }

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
            [weak = weak_from_this()](HRESULT result, LPCWSTR) {
              if (auto self = weak.lock()) self->script_added(result);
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
    fail("A start-up script could not be added: " + hresult_text(result));
    return;
  }
  if (--scripts_pending_ == 0) begin();
}

void WebView2Host::Core::begin() {
  state_ = State::Ready;
  if (!options_.start_url.empty()) {
    const std::wstring url = widen(options_.start_url);
    if (const HRESULT result = webview_->Navigate(url.c_str()); FAILED(result)) {
      fail("The web view could not open " + options_.start_url + ": " + hresult_text(result));
      return;
    }
  }
  auto queued = std::move(queued_);
  queued_.clear();
  for (const auto& item : queued) {
    if (state_ != State::Ready) break;
    run(item);
  }
}

void WebView2Host::Core::run(const Queued& item) {
  const std::wstring text = widen(item.text);
  if (item.is_navigation) {
    webview_->Navigate(text.c_str());
  } else {
    webview_->ExecuteScript(
        text.c_str(),
        com::make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; })
            .Get());
  }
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
    if (SUCCEEDED(webview_->get_Source(source.put()))) return source.utf8();
  }
  return last_url_;
}

void WebView2Host::Core::resize() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(parent_, &bounds);
  controller_->put_Bounds(bounds);
  // A minimised window's page need not be drawn.
  controller_->put_IsVisible(IsIconic(parent_) ? FALSE : TRUE);
}

void WebView2Host::Core::moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView2Host::Core::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Host::Core::release_engine() {
  queued_.clear();
  // Deferred events still waiting for the host are finished now: requests
  // fail (rather than go to the network) and no window opens.
  auto resources = std::move(resources_);
  resources_.clear();
  for (auto& [id, pending] : resources) {
    answer(pending.args.Get(), error_response(503, "The web view was closed."));
    pending.deferral->Complete();
  }
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [id, pending] : windows) {
    pending.args->put_Handled(TRUE);
    pending.deferral->Complete();
  }
  webview_.Reset();
  environment_.Reset();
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
  failure_ = message;
  release_engine();
  post_([weak = weak_from_this(), message = std::move(message)] {
    auto self = weak.lock();
    if (self && self->state_ == State::Failed && self->on_failed_) self->on_failed_(message);
  });
}

HRESULT WebView2Host::Core::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  // Only the top-level document's navigations arrive here; frames have an
  // event of their own.
  if (!options_.on_navigation) return S_OK;
  com::CoString uri;
  if (FAILED(args->get_Uri(uri.put()))) return args->put_Cancel(TRUE);
  BOOL user_initiated = FALSE;
  args->get_IsUserInitiated(&user_initiated);
  const NavigationRequest request{uri.utf8(), user_initiated != FALSE};
  if (options_.on_navigation(request) == Decision::Refuse) return args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebView2Host::Core::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Without a handler, the engine does its default (a popup window).
  if (!options_.on_new_window) return S_OK;
  NewWindowRequest request;
  com::CoString uri;
  if (SUCCEEDED(args->get_Uri(uri.put()))) request.url = uri.utf8();
  ComPtr<ICoreWebView2WindowFeatures> features;
  if (SUCCEEDED(args->get_WindowFeatures(features.GetAddressOf())) && features) {
    BOOL has_position = FALSE, has_size = FALSE;
    UINT32 left = 0, top = 0, width = 0, height = 0;
    features->get_HasPosition(&has_position);
    features->get_HasSize(&has_size);
    features->get_Left(&left);
    features->get_Top(&top);
    features->get_Width(&width);
    features->get_Height(&height);
    request.features = webview2::window_features(has_position != FALSE, has_size != FALSE, left,
                                                 top, width, height);
  }
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
    return args->put_Handled(TRUE);  // no way to answer later: refuse
  }
  const std::uint64_t id = next_id_++;
  windows_.emplace(id, PendingWindow{args, deferral});
  options_.on_new_window(request, std::make_unique<WindowDeferral>(weak_from_this(), id, post_));
  return S_OK;
}

void WebView2Host::Core::finish_window(std::uint64_t id, Decision decision) {
  auto found = windows_.find(id);
  if (found == windows_.end()) return;
  PendingWindow pending = std::move(found->second);
  windows_.erase(found);
  // Not handled: the engine opens its own pop-up window for the page.
  if (decision == Decision::Refuse) pending.args->put_Handled(TRUE);
  pending.deferral->Complete();
}

HRESULT WebView2Host::Core::web_resource_requested(
    ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.GetAddressOf())) || !request) return S_OK;
  com::CoString uri;
  if (FAILED(request->get_Uri(uri.put()))) return S_OK;
  SchemeRequest scheme_request;
  scheme_request.url = uri.utf8();
  const SchemeHandlerEntry* entry = nullptr;
  for (const auto& candidate : options_.schemes) {
    if (webview2::url_in_origin(scheme_request.url, candidate.origin)) {
      entry = &candidate;
      break;
    }
  }
  if (!entry) return S_OK;
  if (!entry->handler) return answer(args, error_response(404, "Not found."));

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
  ComPtr<IStream> content;
  if (SUCCEEDED(request->get_Content(content.GetAddressOf())) && content) {
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
      ULONG read = 0;
      const HRESULT result = content->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &read);
      if (FAILED(result)) break;
      scheme_request.body.insert(scheme_request.body.end(), chunk.begin(), chunk.begin() + read);
      if (result == S_FALSE || read == 0) break;
    }
  }

  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
    return answer(args, error_response(500, "The request could not be deferred."));
  }
  const std::uint64_t id = next_id_++;
  resources_.emplace(id, PendingResource{args, deferral});
  entry->handler(std::move(scheme_request),
                 std::make_shared<Responder>(weak_from_this(), id, post_));
  return S_OK;
}

void WebView2Host::Core::finish_resource(std::uint64_t id, SchemeResponse response) {
  auto found = resources_.find(id);
  if (found == resources_.end()) return;
  PendingResource pending = std::move(found->second);
  resources_.erase(found);
  if (FAILED(answer(pending.args.Get(), response))) {
    // An answer the engine refused (a bad status, say) must still not let
    // the request through to the network.
    answer(pending.args.Get(), error_response(500, "The response could not be delivered."));
  }
  pending.deferral->Complete();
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
  args->get_Source(source.put());
  options_.on_message(PageMessage{text.utf8(), source.utf8()});
  return S_OK;
}

HRESULT WebView2Host::Core::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  if (!options_.on_download) return S_OK;
  DownloadRequest request;
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (SUCCEEDED(args->get_DownloadOperation(operation.GetAddressOf())) && operation) {
    com::CoString uri;
    if (SUCCEEDED(operation->get_Uri(uri.put()))) request.url = uri.utf8();
  }
  com::CoString path;
  if (SUCCEEDED(args->get_ResultFilePath(path.put()))) request.proposed_path = path.utf8();
  const std::string proposed = request.proposed_path;
  if (!options_.on_download(request)) return S_OK;  // the engine's own prompt and path
  if (request.proposed_path != proposed) {
    const std::wstring chosen = widen(request.proposed_path);
    if (request.proposed_path.empty() || FAILED(args->put_ResultFilePath(chosen.c_str()))) {
      // Never save somewhere the host did not choose.
      return args->put_Cancel(TRUE);
    }
  }
  // Taken by the host: no download dialog.
  return args->put_Handled(TRUE);
}

HRESULT WebView2Host::Core::window_close_requested(IUnknown*) {
  // Closing the window tears the web view down, so it happens after the
  // engine's call has returned.
  post_([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->state_ == State::Ready && self->options_.on_close_requested) {
      self->options_.on_close_requested();
    }
  });
  return S_OK;
}

WebView2Host::WebView2Host(HWND parent, WebViewOptions options, EnvironmentSettings settings,
                           PostToMain post_to_main, FailureHandler on_failed)
    : core_(std::make_shared<Core>(parent, std::move(options), std::move(settings),
                                   std::move(post_to_main), std::move(on_failed))) {
  core_->start();
}

WebView2Host::~WebView2Host() { core_->close(); }

void WebView2Host::navigate(const std::string& url) { core_->navigate(url); }
void WebView2Host::execute_script(const std::string& source) { core_->execute_script(source); }
std::string WebView2Host::current_url() const { return core_->current_url(); }
void WebView2Host::parent_resized() { core_->resize(); }
void WebView2Host::parent_moved() { core_->moved(); }
void WebView2Host::focus() { core_->focus(); }
void WebView2Host::close() { core_->close(); }
bool WebView2Host::ready() const { return core_->ready(); }
std::string WebView2Host::failure() const { return core_->failure(); }

}  // namespace quorila::shell
