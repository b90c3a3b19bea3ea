// The real program on the stand-in web view runtime (runtime.cpp): each test
// starts a copy of quorila.exe beside the stand-in's WebView2Loader.dll with
// a scenario, lets it run to its end and reads what the stand-in recorded,
// the program's standard error and exit status, and the addresses it handed
// to the system (which Wine gives to the fake xdg-open of this test).
#include <windows.h>

#include <shlobj.h>

#include <WebView2.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assets/asset_store.h"
#include "base/wide.h"
#include "integration/scripts/page_scripts.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char kLocalOrigin[] = "http://quorila.localhost";
constexpr char kServiceUrl[] = QUORILA_SERVICE_URL;
constexpr DWORD kFatalStatus = 101;
// The last hand-off of a scenario in which nothing else may reach the
// system: the run waits for it, so every earlier one has had its time.
constexpr char kControlAddress[] = "https://elsewhere.example/positive-control";

// A navigation the guard hands to the system (see kControlAddress).
json control_hand_off() {
  return {{"step", "navigation"}, {"uri", kControlAddress}, {"user", true}};
}

std::string service_origin() {
  std::string url = kServiceUrl;
  return url.substr(0, url.find('/', url.find("://") + 3));
}

std::string service_host() {
  const std::string origin = service_origin();
  return origin.substr(origin.find("://") + 3);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string without_cr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The system's text for an HRESULT, as a message box would show it ("Unknown
// error" where the system has none, as the program writes it).
std::string system_text(HRESULT code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? "Unknown error" : quorila::narrow(text);
}

std::string hresult_hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// One run of the program.
struct ProgramRun {
  DWORD status = 0;
  bool ended = false;
  std::string error;  // standard error, line breaks as "\n"
  std::vector<json> record;
  std::vector<std::string> opened;  // addresses the system was asked to open, sorted
  bool dialog_shown = false;        // the missing-runtime dialog (closed by the test)

  std::vector<json> all(std::string_view call) const {
    std::vector<json> found;
    for (const auto& entry : record) {
      if (entry.value("call", "") == call) found.push_back(entry);
    }
    return found;
  }
  // The place of the first entry for `call` at or after `from` (the
  // record's size if none).
  std::size_t index(std::string_view call, std::size_t from = 0) const {
    for (std::size_t i = from; i < record.size(); ++i) {
      if (record[i].value("call", "") == call) return i;
    }
    return record.size();
  }
  std::vector<json> finished(std::string_view event) const {
    std::vector<json> found;
    for (const auto& entry : all("runtime.finished")) {
      if (entry.value("event", "") == event) found.push_back(entry);
    }
    return found;
  }
};

// Where a close of the window navigates, so that the page's beforeunload
// handler runs first.
constexpr char kCloseAddress[] = "about:blank#closing";

// The program's navigations of its page, without the one a close makes.
std::vector<json> page_navigations(const ProgramRun& run) {
  std::vector<json> found;
  for (const auto& n : run.all("webview.Navigate")) {
    if (n.value("uri", "") != kCloseAddress) found.push_back(n);
  }
  return found;
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

fs::path opened_log() {
  wchar_t log[MAX_PATH * 2] = L"";
  if (!GetEnvironmentVariableW(L"QUORILA_FAKE_XDG_OPEN_LOG", log, MAX_PATH * 2)) return {};
  return fs::path(log);
}

// Closes the missing-runtime dialog of process `pid` once it shows; whether
// it was there.
bool close_error_dialog(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t title[64] = L"";
        GetWindowTextW(window, title, 64);
        if (owner == s->pid && IsWindowVisible(window) && std::wstring_view(title) == L"Error") {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found) PostMessageW(search.found, WM_KEYDOWN, VK_ESCAPE, 0);
  if (search.found) PostMessageW(search.found, WM_COMMAND, IDCANCEL, 0);
  return search.found != nullptr;
}

// Starts the program on `scenario`, waits for its end (a bounded while: a
// program that does not end fails the test) and for `opens` addresses to
// reach the system, the control address among them where the scenario
// hands it off.
ProgramRun run_program(const std::string& name, const json& scenario, std::size_t opens = 0) {
  const fs::path work = fs::path(QUORILA_STANDIN_WORK_DIR) / name;
  std::error_code ignored;
  fs::remove_all(work, ignored);
  fs::create_directories(work);
  std::ofstream(work / "scenario.json") << scenario.dump(2);
  const fs::path log = opened_log();
  if (!log.empty()) fs::remove(log, ignored);

  SetEnvironmentVariableW(L"QUORILA_STANDIN_RECORD", (work / "record.jsonl").c_str());
  SetEnvironmentVariableW(L"QUORILA_STANDIN_SCENARIO", (work / "scenario.json").c_str());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE error = CreateFileW((work / "stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE output = CreateFileW((work / "stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  std::wstring program =
      fs::path(QUORILA_STANDIN_APP_DIR "/quorila.exe").make_preferred().wstring();
  std::wstring command = L"\"" + program + L"\"";
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, work.c_str(), &startup, &process);
  CloseHandle(error);
  CloseHandle(output);
  CloseHandle(input);
  SetEnvironmentVariableW(L"QUORILA_STANDIN_RECORD", nullptr);
  SetEnvironmentVariableW(L"QUORILA_STANDIN_SCENARIO", nullptr);
  if (!started) {
    ProgramRun run;
    ADD_FAILURE() << name << ": the program did not start (" << GetLastError() << ")";
    return run;
  }
  const bool dialog = scenario.value("runtime", "") == "missing" || scenario.value("dialog", false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  ProgramRun run;
  while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
    if (dialog && close_error_dialog(process.dwProcessId)) run.dialog_shown = true;
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
    run.ended = true;
    GetExitCodeProcess(process.hProcess, &run.status);
  } else {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, INFINITE);
    ADD_FAILURE() << name << ": the program did not end";
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  run.error = without_cr(read_file(work / "stderr.txt"));
  for (const auto& line : read_lines(work / "record.jsonl")) {
    try {
      run.record.push_back(json::parse(line));
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": record line is not JSON: " << line;
    }
  }
  // Wine hands addresses to the desktop from a program of its own, which
  // may still be on its way: wait a bounded while for those expected.
  if (log.empty()) {
    ADD_FAILURE() << name << ": no log of the addresses handed to the system";
    return run;
  }
  const bool control = scenario.dump().find(kControlAddress) != std::string::npos;
  auto arrived = [&] {
    const auto lines = read_lines(log);
    return lines.size() >= opens &&
           (!control || std::find(lines.begin(), lines.end(), kControlAddress) != lines.end());
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!arrived() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.opened = read_lines(log);
  std::sort(run.opened.begin(), run.opened.end());
  return run;
}

// What every run must end with: the stand-in's report, with nothing the
// program leaked or released once too often, and no call the stand-in does
// not know.
void expect_clean_end(const ProgramRun& run, const std::string& what) {
  ASSERT_FALSE(run.record.empty()) << what << ": nothing recorded";
  // The scenario played as written: found, read, every step known and every
  // request reaching the program.
  for (const char* call : {"runtime.scenario-missing", "runtime.scenario-invalid",
                           "runtime.unknown-step", "runtime.not-intercepted"}) {
    for (const auto& entry : run.all(call)) ADD_FAILURE() << what << ": " << entry.dump();
  }
  const json& end = run.record.back();
  ASSERT_EQ(end.value("call", ""), "runtime.end") << what << ": the record has no end";
  EXPECT_EQ(end.at("leaks"), json::array()) << what << ": references the program leaked";
  EXPECT_EQ(end.at("over_releases"), json::array()) << what << ": references released too often";
  EXPECT_EQ(end.at("unexpected"), json::array()) << what << ": calls the stand-in does not model";
  // Once the (last) web view is closed, the program calls nothing of it (nor
  // makes answers for it).
  std::size_t closed = run.record.size();
  for (std::size_t i = 0; i < run.record.size(); ++i) {
    if (run.record[i].value("call", "") == "controller.Close") closed = i;
  }
  for (std::size_t i = closed + 1; i < run.record.size(); ++i) {
    const std::string call = run.record[i].value("call", "");
    // A new environment (a try to make the web view again) is not the
    // closed web view's, and removing a handler is letting go of it.
    if (call == "CreateCoreWebView2EnvironmentWithOptions") break;
    if (call == "environment.remove_BrowserProcessExited") continue;
    for (const char* object : {"webview.", "controller.", "environment.", "settings."}) {
      EXPECT_NE(call.rfind(object, 0), 0u) << what << ": " << call << " after the web view closed";
    }
  }
  for (const auto& entry : run.all("deferral.Complete")) {
    EXPECT_FALSE(entry.at("again").get<bool>()) << what << ": a deferral completed twice";
    EXPECT_EQ(entry.at("thread"), "main") << what << ": a deferral completed off the main thread";
  }
}

json step_request(const std::string& path, const std::string& method = "GET",
                  std::optional<std::string> body = std::nullopt, bool pending = false) {
  json step = {{"step", "request"},
               {"uri", std::string(kLocalOrigin) + path},
               {"method", method},
               {"context", "fetch"},
               {"headers", json::array({json::array({"Accept", "*/*"})})}};
  if (body) step["body"] = *body;
  if (pending) step["pending"] = true;
  return step;
}

std::string page_hex() {
  const auto page = quorila::assets::AssetStore::builtin().get("/index.html");
  EXPECT_TRUE(page.has_value());
  return page ? hex(*page) : std::string();
}

// The local origin's answer to a request: its status, header block in
// order and body.
void expect_local_answer(const json& response, const std::string& content_type,
                         const std::string& what) {
  ASSERT_TRUE(response.is_object()) << what << ": no answer (the request would reach the network)";
  EXPECT_EQ(response.at("status"), 200) << what;
  EXPECT_EQ(response.at("reason"), "OK") << what;
  EXPECT_EQ(response.at("headers"), std::string("Access-Control-Allow-Origin: ") + kLocalOrigin +
                                        "\r\nContent-Type: " + content_type + "\r\n")
      << what;
  EXPECT_EQ(response.at("body_hex"), page_hex()) << what << ": the body is not the page";
}

std::string local_app_data() {
  PWSTR folder = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)));
  std::string path = folder ? quorila::narrow(folder) : "";
  CoTaskMemFree(folder);
  return path;
}

TEST(StandInRuntime, StartUpSetsEverythingUpBeforeTheFirstNavigationToTheLocalOrigin) {
  const ProgramRun run = run_program("start-up", json::object());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  EXPECT_EQ(run.error, "");
  expect_clean_end(run, "start-up");

  // The runtime check comes first and once, with no browser folder.
  const auto checks = run.all("GetAvailableCoreWebView2BrowserVersionString");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].at("browser_folder"), nullptr);
  const std::size_t environment = run.index("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_LT(environment, run.record.size());
  EXPECT_LT(run.index("GetAvailableCoreWebView2BrowserVersionString"), environment);

  // The environment's options.
  const json& created = run.record[environment];
  EXPECT_EQ(created.at("browser_folder"), nullptr);
  EXPECT_EQ(created.at("user_data_folder"), local_app_data() + "\\com.brisen.quorila");
  EXPECT_TRUE(fs::is_directory(quorila::widen(local_app_data() + "\\com.brisen.quorila")));
  const json& options = created.at("options");
  EXPECT_EQ(options.at("additional_browser_arguments"),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(options.at("target_compatible_browser_version"), "145.0.3800.47");
  EXPECT_EQ(options.at("browser_extensions"), false);
  const std::string language = options.at("language").get<std::string>();
  EXPECT_NE(LocaleNameToLCID(quorila::widen(language).c_str(), LOCALE_ALLOW_NEUTRAL_NAMES), 0u)
      << "language \"" << language << "\" is not a locale name";

  // The controller: default profile, not private.
  const auto made = run.all("environment.CreateCoreWebView2ControllerWithOptions");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].at("private"), false);
  EXPECT_EQ(made[0].at("profile"), "");
  EXPECT_TRUE(run.all("controller-options.put_ProfileName").empty());

  // The settings, in their order; the user agent and the accelerator keys
  // stay untouched.
  const std::vector<std::pair<std::string, bool>> expected_settings = {
      {"IsStatusBarEnabled", false},
      {"AreDefaultContextMenusEnabled", true},
      {"IsZoomControlEnabled", false},
      {"AreDevToolsEnabled", false},
      {"IsScriptEnabled", true},
      {"IsGeneralAutofillEnabled", true},
      {"IsPinchZoomEnabled", false},
      {"IsSwipeNavigationEnabled", false},
      {"IsNonClientRegionSupportEnabled", true},
  };
  std::vector<std::pair<std::string, bool>> settings;
  for (const auto& entry : run.record) {
    const std::string call = entry.value("call", "");
    if (call.rfind("settings.put_", 0) == 0) {
      settings.emplace_back(call.substr(13),
                            entry.at("value").is_boolean() && entry.at("value").get<bool>());
    }
  }
  EXPECT_EQ(settings, expected_settings);
  // The web view fills the window's client area (1200 x 800 at 96 dots per inch).
  const auto bounds = run.all("controller.put_Bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back().at("value"), json::array({0, 0, 1200, 800}));
  // External drops stay on: the shell's drop target keeps files from pages
  // (see DropsKeepFilesFromThePageWithoutTheRuntimesInternals).
  EXPECT_TRUE(run.all("controller.put_AllowExternalDrop").empty());

  // Handlers, filter and scripts are in place before the first navigation,
  // which waits until the runtime has confirmed every script.
  const std::size_t navigate = run.index("webview.Navigate");
  ASSERT_LT(navigate, run.record.size()) << "the program never navigated";
  for (const char* event : {"webview.add_NavigationStarting", "webview.add_NewWindowRequested",
                            "webview.add_WindowCloseRequested", "webview.add_DownloadStarting",
                            "webview.add_WebResourceRequested"}) {
    EXPECT_LT(run.index(event), navigate) << event;
  }
  // The local origin's filter (the command bridge's endpoint has one too)
  // covers every request of every kind of source.
  const auto filters = run.all("webview.AddWebResourceRequestedFilterWithRequestSourceKinds");
  const auto local_filter = std::find_if(filters.begin(), filters.end(), [](const json& f) {
    return f.at("uri") == std::string(kLocalOrigin) + "/*";
  });
  ASSERT_NE(local_filter, filters.end());
  EXPECT_EQ(local_filter->at("context"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  EXPECT_EQ(local_filter->at("source_kinds"),
            static_cast<std::uint32_t>(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL));
  for (const auto& filter : filters) EXPECT_LT(filter.at("seq"), run.record[navigate].at("seq"));
  EXPECT_TRUE(run.all("webview.AddWebResourceRequestedFilter").empty());
  const auto scripts = run.all("webview.AddScriptToExecuteOnDocumentCreated");
  const auto confirmed = run.all("runtime.script-added");
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(confirmed.size(), scripts.size());
  for (const auto& entry : confirmed) {
    EXPECT_LT(entry.at("seq").get<int>(), run.record[navigate].at("seq").get<int>())
        << "navigated before script " << entry.at("number") << " was confirmed";
  }
  // The scripts, in their order: the bridge's page side first (the
  // drag-region script reads its global as it loads), the drag-region
  // script, the page-info script and the link-click script, which diverts
  // no click since no page may use the link opener.
  const std::string page_info = "if (location.origin !== '" + service_origin() +
                                "') window.__APP__ = { name: \"Quorila\", url: '" + kServiceUrl +
                                "' };";
  ASSERT_EQ(scripts.size(), 4u);
  for (std::size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(scripts[i].at("number"), i + 1);
  EXPECT_NE(scripts[0].at("script").get<std::string>().find("\"invokeKey\":\""), std::string::npos)
      << "the bridge's page side does not come first";
  EXPECT_EQ(scripts[1].at("script"), std::string(quorila::integration::drag_region_script()));
  EXPECT_EQ(scripts[2].at("script"), page_info);
  EXPECT_EQ(scripts[3].at("script"), quorila::integration::link_click_script(false));
  EXPECT_EQ(page_navigations(run).size(), 1u);
  EXPECT_EQ(run.record[navigate].at("uri"), std::string(kLocalOrigin) + "/");

  // That navigation is allowed and its document answered from the page store.
  const auto documents = run.finished("WebResourceRequested");
  ASSERT_EQ(documents.size(), 1u);
  expect_local_answer(documents[0].at("response"), "text/html", "the first document");
  EXPECT_TRUE(run.all("navigation-args.put_Cancel").empty());
  EXPECT_TRUE(run.all("request.get_Content").empty()) << "the local origin reads no request body";

  // The user closes the window: the web view is closed once.
  EXPECT_EQ(run.all("controller.Close").size(), 1u);
}

TEST(StandInRuntime, LocalOriginAnswersEveryAddressWithThePage) {
  struct Case {
    const char* what;
    json step;
    const char* content_type;
  };
  const std::vector<Case> cases = {
      {"the index page with a query and a fragment", step_request("/index.html?a=1#top"),
       "text/html"},
      {"a missing page", step_request("/no/such/page/"), "text/html"},
      {"a style sheet's name", step_request("/missing.css"), "text/css"},
      {"a long address", step_request("/" + std::string(64 * 1024, 'a')), "text/html"},
      {"a POST with a body", step_request("/", "POST", std::string("name=value&x=") + '\x01'),
       "text/html"},
  };
  json steps = json::array();
  for (const auto& c : cases) steps.push_back(c.step);
  const ProgramRun run = run_program("local-origin", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "local origin");

  // The first answer is the start page's; then one per case, in order.
  const auto answers = run.finished("WebResourceRequested");
  ASSERT_EQ(answers.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expect_local_answer(answers[i + 1].at("response"), cases[i].content_type, cases[i].what);
    EXPECT_EQ(answers[i + 1].at("uri_length"), cases[i].step.at("uri").get<std::string>().size())
        << cases[i].what;
  }
  EXPECT_TRUE(run.all("request.get_Content").empty()) << "the local origin reads no request body";
}

TEST(StandInRuntime, NavigationGuardKeepsTheWindowOnTheService) {
  const std::string service = service_origin();
  struct Case {
    std::string uri;
    bool user;
    bool redirect;
    bool cancelled;  // and handed to the system
  };
  const std::vector<Case> cases = {
      {service + "/app/page?x=1", true, false, false},
      {"http://" + service_host() + ":8080/plain", false, false, false},
      {"about:blank", false, false, false},
      {std::string(kLocalOrigin) + "/again", false, false, false},
      {"https://sub." + service_host() + "/", true, false, true},
      {"https://elsewhere.example/path?q=1#frag", true, false, true},
      {"https://elsewhere.example/redirected", false, true, true},
  };
  json steps = json::array();
  std::vector<std::string> handed;
  for (const auto& c : cases) {
    steps.push_back(
        {{"step", "navigation"}, {"uri", c.uri}, {"user", c.user}, {"redirect", c.redirect}});
    if (c.cancelled) handed.push_back(c.uri);
  }
  std::sort(handed.begin(), handed.end());
  const ProgramRun run = run_program("navigation-guard", {{"steps", steps}}, handed.size());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "navigation guard");

  std::vector<json> raised;
  for (const auto& entry : run.all("runtime.raised")) {
    // Not the program's own: a close's, and "#halted" after a hand-off from
    // the local page (ARedirectOffTheServiceWhileConnectingWaitsForTheUser).
    if (entry.at("event") == "NavigationStarting" && entry.at("uri") != kCloseAddress &&
        entry.at("uri") != std::string(kLocalOrigin) + "/#halted") {
      raised.push_back(entry);
    }
  }
  // The start page's navigation, then the cases.
  ASSERT_EQ(raised.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(raised[i + 1].at("uri"), cases[i].uri);
    EXPECT_EQ(raised[i + 1].at("cancelled"), cases[i].cancelled) << cases[i].uri;
  }
  EXPECT_EQ(run.opened, handed);
}

TEST(StandInRuntime, NewWindowGuardDecidesAfterTheEventReturned) {
  const std::string service = service_origin();
  // The runtime leaves pop-ups without a user's gesture to the host: "The
  // Microsoft Edge popup blocker is disabled for WebView so the app is able
  // to use this flag to block non-user initiated popups" (the reference, on
  // ICoreWebView2NewWindowRequestedEventArgs::IsUserInitiated; a timer's
  // window.open is its example of one). Such a request for another host is
  // refused without handing it on; a click, or a window.open in the click's
  // handler, still goes to the system.
  struct Case {
    std::string uri;
    bool user;
    bool handled;  // refused
    bool handed;   // and handed to the system
  };
  const std::vector<Case> cases = {
      {service + "/popup", true, false, false},
      {"https://elsewhere.example/window", true, true, true},
      {service + "/timer-popup", false, false, false},
      {"https://elsewhere.example/timer-popup", false, true, false},
  };
  json steps = json::array();
  std::vector<std::string> handed;
  for (const auto& c : cases) {
    steps.push_back({{"step", "new-window"},
                     {"uri", c.uri},
                     {"user", c.user},
                     {"features", {{"left", 10}, {"top", 20}, {"width", 300}, {"height", 200}}}});
    if (c.handed) handed.push_back(c.uri);
  }
  steps.push_back(control_hand_off());
  handed.push_back(kControlAddress);
  std::sort(handed.begin(), handed.end());
  const ProgramRun run = run_program("new-window-guard", {{"steps", steps}}, handed.size());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "new-window guard");

  std::vector<std::size_t> raised;
  for (std::size_t i = 0; i < run.record.size(); ++i) {
    if (run.record[i].value("call", "") == "runtime.raised" &&
        run.record[i].at("event") == "NewWindowRequested") {
      raised.push_back(i);
    }
  }
  ASSERT_EQ(raised.size(), cases.size());
  const auto finished = run.finished("NewWindowRequested");
  ASSERT_EQ(finished.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& event = run.record[raised[i]];
    // The event returns deferred and undecided; the decision and the
    // deferral's completion come afterwards.
    EXPECT_EQ(event.at("deferred"), true) << cases[i].uri;
    EXPECT_EQ(event.at("handled"), false) << cases[i].uri;
    const std::size_t complete = run.index("deferral.Complete", raised[i]);
    ASSERT_LT(complete, run.record.size()) << cases[i].uri;
    EXPECT_EQ(run.record[complete].at("event"), "NewWindowRequested");
    const std::size_t handled = run.index("new-window-args.put_Handled", raised[i]);
    if (cases[i].handled) {
      EXPECT_LT(handled, complete) << cases[i].uri;
    } else {
      EXPECT_GT(handled, complete) << cases[i].uri << ": handled, so no window opens";
    }
    EXPECT_EQ(finished[i].at("handled"), cases[i].handled) << cases[i].uri;
  }
  EXPECT_TRUE(run.all("new-window-args.put_NewWindow").empty());
  EXPECT_EQ(run.opened, handed);
}

TEST(StandInRuntime, CreationFailuresEndTheProgramWithTheirText) {
  const std::string prefix = "Failed to setup app: ";
  auto engine = [&](HRESULT code) {
    return prefix + "WebView2 error: " + system_text(code) + " (HRESULT " + hresult_hex(code) + ")";
  };
  struct Case {
    const char* what;
    json scenario;
    std::string error;
    bool environment_created;
  };
  const HRESULT not_found = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::vector<Case> cases = {
      {"no runtime installed",
       {{"runtime", "missing"}},
       prefix + "Could not find the webview runtime, make sure it is installed",
       false},
      {"the environment refused at once",
       {{"environment", {{"result", hresult_hex(E_ACCESSDENIED)}, {"at", "call"}}}},
       engine(E_ACCESSDENIED),
       true},
      {"the environment failed later",
       {{"environment", {{"result", hresult_hex(E_FAIL)}}}},
       engine(E_FAIL),
       true},
      {"the controller refused at once",
       {{"controller", {{"result", hresult_hex(E_OUTOFMEMORY)}, {"at", "call"}}}},
       engine(E_OUTOFMEMORY),
       true},
      {"the controller failed later",
       {{"controller", {{"result", hresult_hex(not_found)}}}},
       engine(not_found),
       true},
      {"a start-up script failed",
       {{"scripts", {{"result", hresult_hex(E_INVALIDARG)}}}},
       prefix + "WebView2 error: a start-up script could not be added: " +
           system_text(E_INVALIDARG) + " (HRESULT " + hresult_hex(E_INVALIDARG) + ")",
       true},
  };
  int number = 0;
  for (const auto& c : cases) {
    const ProgramRun run = run_program("failure-" + std::to_string(++number), c.scenario);
    ASSERT_TRUE(run.ended) << c.what;
    EXPECT_EQ(run.status, kFatalStatus) << c.what;
    EXPECT_EQ(run.error, c.error + "\n") << c.what;
    expect_clean_end(run, c.what);
    EXPECT_EQ(run.all("CreateCoreWebView2EnvironmentWithOptions").size(),
              c.environment_created ? 1u : 0u)
        << c.what;
    EXPECT_TRUE(page_navigations(run).empty()) << c.what;
  }
}

TEST(StandInRuntime, ClosingWithPendingEventsFinishesThem) {
  json steps = json::array({
      step_request("/pending", "GET", std::nullopt, true),
      {{"step", "new-window"}, {"uri", service_origin() + "/pending"}, {"pending", true}},
      // Destroyed while both wait (a close the page answers first would let
      // them finish before the window goes).
      {{"step", "close-window"}, {"destroy", true}},
  });
  const ProgramRun run = run_program("close-pending", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "close with pending events");
  EXPECT_EQ(run.all("controller.Close").size(), 1u);

  // The request is answered (never left to the network) and the window
  // never opens.
  const auto requests = run.finished("WebResourceRequested");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].at("response").is_object());
  const auto windows = run.finished("NewWindowRequested");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].at("handled"), true);
  EXPECT_EQ(run.all("deferral.Complete").size(), 3u);
}

TEST(StandInRuntime, PageEventsAfterStartUp) {
  json steps = json::array({
      // A page's process ends; the program goes on.
      {{"step", "process-failed"},
       {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
       {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
       {"exit_code", -1073741819}},
      {{"step", "download"},
       {"uri", service_origin() + "/files/report.pdf"},
       {"path", "C:\\users\\someone\\Downloads\\report.pdf"}},
      {{"step", "close-request"}},
      // The web view is gone: nothing more reaches the program.
      step_request("/after-close"),
  });
  const ProgramRun run = run_program("page-events", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "page events");

  // The page's process ended: the window goes back to its local page, which
  // is answered from the page store.
  const auto navigations = page_navigations(run);
  ASSERT_EQ(navigations.size(), 2u);
  for (const auto& n : navigations) EXPECT_EQ(n.at("uri"), std::string(kLocalOrigin) + "/");
  std::size_t failed = run.record.size();
  for (std::size_t i = 0; i < run.record.size() && failed == run.record.size(); ++i) {
    if (run.record[i].value("event", "") == "ProcessFailed") failed = i;
  }
  EXPECT_LT(failed, run.index("webview.Navigate", run.index("webview.Navigate") + 1));
  const auto documents = run.finished("WebResourceRequested");
  ASSERT_EQ(documents.size(), 2u);
  expect_local_answer(documents[1].at("response"), "text/html", "after the page's process ended");

  // A download is taken where the runtime proposes it, without its prompt.
  const auto downloads = run.finished("DownloadStarting");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].at("handled"), true);
  EXPECT_EQ(downloads[0].at("cancelled"), false);
  EXPECT_EQ(downloads[0].at("path"), "C:\\users\\someone\\Downloads\\report.pdf");
  EXPECT_TRUE(run.all("download-args.put_ResultFilePath").empty());

  // A page's close request closes the web view, not the window.
  std::size_t close_request = run.record.size();
  for (std::size_t i = 0; i < run.record.size() && close_request == run.record.size(); ++i) {
    if (run.record[i].value("event", "") == "WindowCloseRequested") close_request = i;
  }
  const std::size_t closed = run.index("controller.Close");
  ASSERT_LT(closed, run.record.size());
  EXPECT_LT(close_request, closed);
  EXPECT_EQ(run.all("controller.Close").size(), 1u);
  const auto skipped = run.all("runtime.skipped");
  EXPECT_EQ(skipped.size(), 1u);
  const auto window_closed = run.all("runtime.close-window");
  ASSERT_EQ(window_closed.size(), 1u);
  EXPECT_EQ(window_closed[0].at("exists"), true) << "the window went with its web view";
  EXPECT_EQ(window_closed[0].at("web_view_window_exists"), false)
      << "the web view's own window stayed";
}

// What the program set up between two records: the calls that must be in
// place again before a web view made afresh navigates.
std::vector<std::string> setup_calls(const ProgramRun& run, std::size_t from, std::size_t to) {
  std::vector<std::string> calls;
  for (std::size_t i = from; i < to && i < run.record.size(); ++i) {
    const std::string call = run.record[i].value("call", "");
    if (call.rfind("webview.add_", 0) == 0 || call.rfind("webview.AddWebResource", 0) == 0 ||
        call == "webview.AddScriptToExecuteOnDocumentCreated" || call == "runtime.script-added" ||
        call.rfind("settings.put_", 0) == 0) {
      calls.push_back(call);
    }
  }
  return calls;
}

TEST(StandInRuntime, FailedProcessesBringBackTheLocalPage) {
  json steps = json::array({
      // The page's process ends: the runtime shows an error page, the
      // program goes back to its local page.
      {{"step", "process-failed"},
       {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
       {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
       {"exit_code", -1073741819}},
      // The browser process ends: the web view is closed for good, and the
      // program makes it afresh in the same window.
      {{"step", "process-failed"},
       {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
       {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
       {"exit_code", -1073741819},
       {"await_navigation", true}},
      // A frame's process: the page itself goes on.
      {{"step", "process-failed"},
       {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
       {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
       {"exit_code", -1073741819}},
      control_hand_off(),
  });
  const ProgramRun run = run_program("process-failed", {{"steps", steps}}, 1);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "process failures");

  // Three navigations, each to the local page: at start, after the page's
  // process, after the browser's; then the control hand-off, made from the
  // local page, leaves it waiting for the user.
  const auto navigations = page_navigations(run);
  ASSERT_EQ(navigations.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(navigations[i].at("uri"), std::string(kLocalOrigin) + "/");
  }
  EXPECT_EQ(navigations[3].at("uri"), std::string(kLocalOrigin) + "/#halted");
  const std::size_t first = run.index("webview.Navigate");
  const std::size_t second = run.index("webview.Navigate", first + 1);
  const std::size_t third = run.index("webview.Navigate", second + 1);

  // Made afresh: a second environment and controller, the old one closed,
  // and everything the first web view had in place before its navigation.
  const auto environments = run.all("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(environments.size(), 2u);
  EXPECT_EQ(environments[1].at("options"), environments[0].at("options"));
  EXPECT_EQ(environments[1].at("user_data_folder"), environments[0].at("user_data_folder"));
  EXPECT_EQ(run.all("environment.CreateCoreWebView2ControllerWithOptions").size(), 2u);
  const std::size_t again = run.index("CreateCoreWebView2EnvironmentWithOptions", second);
  ASSERT_LT(again, third);
  EXPECT_LT(run.index("controller.Close", second), third) << "the old web view is closed";
  EXPECT_EQ(setup_calls(run, again, third), setup_calls(run, 0, first));
  EXPECT_EQ(run.all("GetAvailableCoreWebView2BrowserVersionString").size(), 1u);

  // Each local page is answered from the page store (the stand-in asks for
  // the document again for "#halted" as well).
  const auto documents = run.finished("WebResourceRequested");
  ASSERT_EQ(documents.size(), 4u);
  for (const auto& d : documents) expect_local_answer(d.at("response"), "text/html", "recovered");
  EXPECT_EQ(run.all("controller.Close").size(), 2u);
  EXPECT_EQ(run.opened, std::vector<std::string>{kControlAddress}) << "nothing else was opened";
}

// Top-level navigations to the service that end without an answer for a
// network reason bring back the local page; any other failure, an HTTP
// error status (an answer: its page shows) and a success do nothing. The
// runtime reports each through NavigationCompleted (IsSuccess FALSE, the
// WebErrorStatus, and HttpStatusCode where the server answered).
TEST(StandInRuntime, ANetworkFailureOnTheServiceBringsBackTheLocalPage) {
  struct Case {
    const char* what;
    int status;
    int http_status;
    bool local_page;
  };
  const std::vector<Case> cases = {
      {"cannot connect", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, true},
      {"host name not resolved", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0, true},
      {"disconnected", COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, 0, true},
      {"connection aborted", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0, true},
      {"connection reset", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, 0, true},
      {"timeout", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, 0, true},
      {"server unreachable", COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, 0, true},
      {"certificate name", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, 0,
       true},
      {"certificate expired", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, 0, true},
      {"client certificate", COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS, 0,
       true},
      {"certificate revoked", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED, 0, true},
      {"certificate invalid", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0, true},
      {"cancelled", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, false},
      {"unknown", COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, false},
      {"redirect failed", COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, 0, false},
      {"unexpected", COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR, 0, false},
      {"credentials", COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 0,
       false},
      {"invalid response", COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, 0,
       false},
      {"HTTP 503", COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 503, false},
      {"HTTP 404", COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, false},
  };
  for (const auto& c : cases) {
    json steps = json::array({
        {{"step", "navigation"},
         {"uri", service_origin() + "/inbox"},
         {"user", true},
         {"completed", {{"success", false}, {"status", c.status}, {"http_status", c.http_status}}}},
        // Succeeds: nothing either.
        {{"step", "navigation"},
         {"uri", service_origin() + "/next"},
         {"completed", {{"success", true}, {"status", 0}, {"http_status", 200}}}},
        control_hand_off(),
    });
    const ProgramRun run = run_program("network-failure", {{"steps", steps}}, 1);
    ASSERT_TRUE(run.ended) << c.what;
    EXPECT_EQ(run.status, 0u) << c.what << ": " << run.error;
    expect_clean_end(run, c.what);
    const auto navigations = page_navigations(run);
    ASSERT_EQ(navigations.size(), c.local_page ? 2u : 1u) << c.what;
    for (const auto& n : navigations) EXPECT_EQ(n.at("uri"), std::string(kLocalOrigin) + "/");
    EXPECT_EQ(run.opened, std::vector<std::string>{kControlAddress}) << c.what;
  }
}

// While the window shows the local page, the service's address redirects to
// another site: the guard hands that site to the system, and the local page
// is told to wait for the user ("#halted") instead of probing on.
TEST(StandInRuntime, ARedirectOffTheServiceWhileConnectingWaitsForTheUser) {
  const std::string elsewhere = "https://elsewhere.example/landing";
  json steps = json::array({
      {{"step", "navigation"}, {"uri", service_origin() + "/"}, {"redirect_to", elsewhere}},
  });
  const ProgramRun run = run_program("redirect-off", {{"steps", steps}}, 1);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "a redirect off the service");
  EXPECT_EQ(run.opened, std::vector<std::string>{elsewhere});
  const auto navigations = page_navigations(run);
  ASSERT_EQ(navigations.size(), 2u);
  EXPECT_EQ(navigations[1].at("uri"), std::string(kLocalOrigin) + "/#halted");
}

// Closing the window on a page with unsaved input: the runtime runs a
// page's beforeunload handler, with its own question, only for a navigation
// (closing the controller never runs it: ICoreWebView2Controller::Close), so
// the program navigates to an empty page and lets the window go once that
// navigation has completed. The user stays the first time and leaves the
// second. The reference does not say whether the question comes before
// NavigationStarting (WebView2Feedback #635) or after it: both orders.
TEST(StandInRuntime, ClosingLetsThePageAskFirst) {
  for (const char* order : {"before-starting", "after-starting"}) {
    SCOPED_TRACE(order);
    json steps = json::array({
        {{"step", "unsaved"}, {"answers", json::array({"stay", "leave"})}},
        {{"step", "close-window"}},
        {{"step", "close-window"}},
    });
    const ProgramRun run = run_program(std::string("close-asks-") + order,
                                       {{"steps", steps}, {"beforeunload", order}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0u) << run.error;
    expect_clean_end(run, "closing with unsaved input");

    const auto questions = run.all("runtime.beforeunload-question");
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].at("answer"), "stay");
    EXPECT_EQ(questions[1].at("answer"), "leave");
    for (const auto& q : questions) EXPECT_EQ(q.at("uri"), kCloseAddress);
    const auto closes = run.all("runtime.close-window");
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_TRUE(closes[0].at("exists"));
    EXPECT_TRUE(closes[1].at("exists")) << "the user stayed: the window stays";
    EXPECT_FALSE(closes[2].at("exists")) << "the user left: the window went";
    // The window went only once the page let it: after the second question,
    // when the navigation to the empty page had completed.
    const std::size_t second =
        run.index("runtime.beforeunload-question", run.index("runtime.beforeunload-question") + 1);
    std::size_t completed = run.record.size();
    for (std::size_t i = second; i < run.record.size(); ++i) {
      if (run.record[i].value("event", "") == "NavigationCompleted" &&
          run.record[i].value("uri", "") == kCloseAddress) {
        completed = i;
        break;
      }
    }
    ASSERT_LT(completed, run.record.size());
    EXPECT_LT(completed, run.index("controller.Close"));
  }
}

// The user closes, the page asks, the user stays (the runtime then says
// nothing: the question came before NavigationStarting), and later the page
// hangs: the window stays and asks about the page; the user waits. Only the
// next close, of a page known hung, goes at once.
TEST(StandInRuntime, AfterStayingAHungPageDoesNotCloseTheWindow) {
  json steps = json::array({
      {{"step", "unsaved"}, {"answers", json::array({"stay"})}},
      {{"step", "close-window"}},
      {{"step", "hang"}, {"interval_ms", 15000}, {"for_ms", 1000}, {"pending", true}},
      {{"step", "answer-question"}, {"button", "Wait"}, {"after_ms", 1500}},
  });
  const ProgramRun run = run_program("stay-then-hang", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "a hang after staying");
  const auto closes = run.all("runtime.close-window");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_TRUE(closes[1].at("exists")) << "the hang closed the window the user kept";
  const std::size_t answered = run.index("runtime.answer-question");
  ASSERT_LT(answered, run.record.size());
  EXPECT_TRUE(run.record[answered].at("pressed")) << run.record[answered].dump();
}

// A hung page on the runtime's real cadence: the report comes at once and
// again every 15 s by itself while the hang lasts (see the stand-in's
// Player::hang for the sources), and the runtime never says that the page
// answers again. The window asks; the page is ended only when the user
// presses "End page", 31 s in, after three reports; then the local page
// comes back in a web view made afresh.
TEST(StandInRuntime, AHungPageIsEndedOnlyOnTheUsersWord) {
  json steps = json::array({
      {{"step", "hang"}, {"interval_ms", 15000}, {"pending", true}},
      {{"step", "answer-question"},
       {"button", "End page"},
       {"after_ms", 31000},
       {"await_navigation", true}},
  });
  const ProgramRun run = run_program("hang", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "a hung page");

  const std::size_t answered = run.index("runtime.answer-question");
  ASSERT_LT(answered, run.record.size()) << "the question was answered";
  const json& question = run.record[answered];
  EXPECT_TRUE(question.at("dialog")) << question.dump();
  EXPECT_TRUE(question.at("pressed")) << question.dump();
  const auto texts = question.at("texts").get<std::vector<std::string>>();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Wait"), texts.end()) << question.dump();
  bool named = false;
  for (const auto& text : texts) named = named || text.find("Quorila is not responding") == 0;
  EXPECT_TRUE(named) << question.dump();

  int reports_before = 0;
  for (std::size_t i = 0; i < answered; ++i) {
    if (run.record[i].value("kind", "") == "unresponsive") ++reports_before;
  }
  EXPECT_EQ(reports_before, 3) << "reports at 0, 15 and 30 s";
  // Nothing was ended before the user's word: one web view until then, a
  // second one after it (in the same environment: only the page goes), and
  // the local page again.
  const std::size_t remade =
      run.index("environment.CreateCoreWebView2ControllerWithOptions",
                run.index("environment.CreateCoreWebView2ControllerWithOptions") + 1);
  EXPECT_GT(remade, answered) << "the page was ended before the user's word";
  EXPECT_LT(remade, run.record.size()) << "the page was ended on the user's word";
  EXPECT_EQ(run.all("CreateCoreWebView2EnvironmentWithOptions").size(), 1u);
  const auto navigations = page_navigations(run);
  ASSERT_EQ(navigations.size(), 2u);
  EXPECT_EQ(navigations[1].at("uri"), std::string(kLocalOrigin) + "/");
}

json browser_exit() {
  return {{"step", "process-failed"},
          {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
          {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
          {"exit_code", -1073741819},
          {"await_navigation", true}};
}

// Making the web view again after its browser process exited: the start
// address still loads when that happens while the web view is first made,
// confirmations for a closed web view count for nothing, and a browser that
// keeps exiting, or a web view that cannot be made again, ends the program
// with its reason rather than leave a blank window.
TEST(StandInRuntime, MakingTheWebViewAgainHasItsLimits) {
  const std::string root = std::string(kLocalOrigin) + "/";
  const std::string running = "error while running app: WebView2 error: ";
  auto text = [](HRESULT code) {
    return system_text(code) + " (HRESULT " + hresult_hex(code) + ")";
  };
  const json while_preparing = {{"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
                                {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
                                {"exit_code", -1073741819}};
  json late = while_preparing;
  late["late_completions"] = true;
  struct Case {
    const char* what;
    json scenario;
    DWORD status;
    std::string error;  // the whole standard error
    std::size_t environments;
    std::size_t navigations;  // each to the local page
    bool late_confirmations = false;
  };
  const std::vector<Case> cases = {
      {"the browser exits twice: made again each time",
       {{"steps", {browser_exit(), browser_exit()}}},
       0,
       "",
       3,
       3},
      {"the browser exits three times within a minute",
       {{"steps", {browser_exit(), browser_exit(), browser_exit()}}},
       kFatalStatus,
       running + "the web view's browser process exited 3 times within a minute\n",
       3,
       3},
      {"the browser's exit is reported before its failure",
       {{"browser_exited", "first"}, {"steps", {browser_exit()}}},
       0,
       "",
       2,
       2},
      {"a runtime without BrowserProcessExited: tried again while the folder is busy",
       {{"withhold", {"ICoreWebView2Environment5"}}, {"steps", {browser_exit()}}},
       0,
       "",
       3,
       2},
      {"the folder stays busy: the tries end",
       {{"release_turns", -1}, {"steps", {browser_exit()}}},
       kFatalStatus,
       running + text(HRESULT_FROM_WIN32(ERROR_BUSY)) + "\n",
       10,
       1},
      {"the environment fails while the web view is made again",
       {{"environment", {{"result", hresult_hex(E_FAIL)}, {"creation", 2}}},
        {"steps", {browser_exit()}}},
       kFatalStatus,
       running + text(E_FAIL) + "\n",
       2,
       1},
      {"a start-up script fails while the web view is made again",
       {{"scripts", {{"result", hresult_hex(E_INVALIDARG)}, {"creation", 2}}},
        {"steps", {browser_exit()}}},
       kFatalStatus,
       running + "a start-up script could not be added: " + text(E_INVALIDARG) + "\n",
       2,
       1},
      {"the browser exits while the web view is first prepared",
       {{"while_preparing", while_preparing}},
       0,
       "",
       2,
       1},
      {"confirmations for the closed web view come late",
       {{"while_preparing", late}},
       0,
       "",
       2,
       1,
       true},
      {"controller options come back empty",
       {{"controller_options", "empty"}},
       kFatalStatus,
       "Failed to setup app: WebView2 error: " + text(E_UNEXPECTED) + "\n",
       1,
       0},
  };
  int number = 0;
  for (const auto& c : cases) {
    const ProgramRun run = run_program("made-again-" + std::to_string(++number), c.scenario);
    ASSERT_TRUE(run.ended) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.error, c.error) << c.what;
    expect_clean_end(run, c.what);
    EXPECT_EQ(run.all("CreateCoreWebView2EnvironmentWithOptions").size(), c.environments) << c.what;
    const auto navigations = page_navigations(run);
    EXPECT_EQ(navigations.size(), c.navigations) << c.what;
    for (const auto& n : navigations) EXPECT_EQ(n.at("uri"), root) << c.what;
    // Every web view made is closed in the end.
    const auto made = run.all("runtime.controller-created");
    EXPECT_EQ(run.all("controller.Close").size(),
              static_cast<std::size_t>(
                  std::count_if(made.begin(), made.end(),
                                [](const json& m) { return m.at("result") == "0x00000000"; })))
        << c.what;
    // A web view is made again on a fresh environment only once the old
    // browser has let go of the folder (BrowserProcessExited), or, on a
    // runtime that never says so, when a try fails with ERROR_BUSY.
    const std::size_t released = run.index("runtime.browser-released");
    if (c.environments > 1 && released < run.record.size() &&
        c.scenario.value("withhold", json::array()).empty()) {
      EXPECT_LT(released, run.index("CreateCoreWebView2EnvironmentWithOptions",
                                    run.index("CreateCoreWebView2EnvironmentWithOptions") + 1))
          << c.what;
    }
    // A web view navigates only once its own scripts are all confirmed.
    int webview = 0;
    std::vector<int> added, confirmed;  // script numbers of the newest web view
    for (const auto& entry : run.record) {
      const std::string call = entry.value("call", "");
      if (call == "webview.AddScriptToExecuteOnDocumentCreated") {
        if (entry.at("webview").get<int>() != webview) {
          webview = entry.at("webview").get<int>();
          added.clear();
          confirmed.clear();
        }
        added.push_back(entry.at("number").get<int>());
      } else if (call == "runtime.script-added" && entry.at("webview").get<int>() == webview) {
        confirmed.push_back(entry.at("number").get<int>());
      } else if (call == "webview.Navigate") {
        EXPECT_FALSE(added.empty()) << c.what;
        EXPECT_EQ(confirmed, added)
            << c.what << ": web view " << webview << " navigated before its scripts were confirmed";
      }
    }
    // The closed web view's confirmations, when they come, come after the
    // new one added its scripts.
    std::size_t late = run.record.size(), second = run.record.size();
    for (std::size_t i = run.record.size(); i-- > 0;) {
      const json& entry = run.record[i];
      const std::string call = entry.value("call", "");
      if (call == "runtime.script-added" && entry.at("webview") == 1) late = i;
      if (call == "webview.AddScriptToExecuteOnDocumentCreated" && entry.at("webview") == 2) {
        second = i;
      }
    }
    if (c.late_confirmations) {
      ASSERT_LT(late, run.record.size()) << c.what << ": no late confirmation";
      EXPECT_LT(second, late) << c.what;
    }
  }
}

TEST(StandInRuntime, OlderRuntimesGetTheCallsTheyKnow) {
  struct Case {
    const char* what;
    std::vector<std::string> withheld;
    const char* filter_call;
    const char* controller_call;
  };
  const std::vector<Case> cases = {
      {"no request source kinds",
       {"ICoreWebView2_22"},
       "webview.AddWebResourceRequestedFilter",
       "environment.CreateCoreWebView2ControllerWithOptions"},
      {"no controller options",
       {"ICoreWebView2Environment10"},
       "webview.AddWebResourceRequestedFilterWithRequestSourceKinds",
       "environment.CreateCoreWebView2Controller"},
  };
  int number = 0;
  for (const auto& c : cases) {
    const ProgramRun run =
        run_program("older-runtime-" + std::to_string(++number), {{"withhold", c.withheld}});
    ASSERT_TRUE(run.ended) << c.what;
    EXPECT_EQ(run.status, 0u) << c.what << ": " << run.error;
    expect_clean_end(run, c.what);
    const auto filters = run.all(c.filter_call);
    EXPECT_TRUE(std::any_of(filters.begin(), filters.end(), [](const json& f) {
      return f.at("uri") == std::string(kLocalOrigin) + "/*" &&
             f.at("context") == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    })) << c.what;
    EXPECT_EQ(run.all(c.controller_call).size(), 1u) << c.what;
    const auto documents = run.finished("WebResourceRequested");
    ASSERT_EQ(documents.size(), 1u) << c.what;
    expect_local_answer(documents[0].at("response"), "text/html", c.what);
  }
}

TEST(StandInRuntime, WindowClosedInsideAnEventHandler) {
  json steps = json::array({
      {{"step", "navigation"},
       {"uri", service_origin() + "/next"},
       {"destroy_window_inside", true}},
  });
  const ProgramRun run = run_program("close-inside-handler", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "window closed inside a handler");

  // The web view is hidden and parked at once, and closed only after the
  // runtime's call has returned.
  const std::size_t inside = run.index("runtime.close-window-inside-handler");
  ASSERT_LT(inside, run.record.size());
  const std::size_t parked = run.index("controller.put_ParentWindow", inside);
  ASSERT_LT(parked, run.record.size());
  EXPECT_EQ(run.record[parked].at("message_only"), true);
  std::size_t returned = run.record.size();
  for (std::size_t i = inside; i < run.record.size() && returned == run.record.size(); ++i) {
    if (run.record[i].value("event", "") == "NavigationStarting") returned = i;
  }
  const std::size_t closed = run.index("controller.Close");
  EXPECT_LT(parked, returned);
  EXPECT_LT(returned, closed);
  EXPECT_EQ(run.all("controller.Close").size(), 1u);
}

// The user's close arriving inside an event handler (a nested message loop
// there): the page is asked first, so the window goes later, cleanly.
TEST(StandInRuntime, WindowAskedToCloseInsideAnEventHandler) {
  json steps = json::array({
      {{"step", "navigation"}, {"uri", service_origin() + "/next"}, {"close_window_inside", true}},
  });
  const ProgramRun run = run_program("close-asked-inside-handler", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "window asked to close inside a handler");
  EXPECT_EQ(run.all("controller.Close").size(), 1u);
  const auto closes = run.all("runtime.close-window");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].at("exists")) << "gone before the scenario's end";
}

// Command requests of a service page, through the bridge endpoint and the
// message channel: with the process's invoke key (taken from the bridge's
// start-up script) they are refused for want of a grant; with another key
// they get no answer at all.
TEST(StandInRuntime, CommandRequestsOfTheServiceAreRefused) {
  const std::string command = "plugin:opener|open_url";
  const std::string refusal = "\"Command " + command + " not allowed by ACL\"";
  const std::string wrong_key = "0123456789abcdefghij";
  auto message = [&](const std::string& key) {
    return json{{"cmd", command},
                {"callback", 1111},
                {"error", 2222},
                {"payload", {{"url", "https://example.com/"}}},
                {"options", {{"customProtocolIpcBlocked", true}}},
                {"invokeKey", key}}
        .dump();
  };
  const std::string page = service_origin() + "/app";
  json steps = json::array({
      {{"step", "request"},
       {"uri", "http://ipc.localhost/plugin%3Aopener%7Copen_url"},
       {"method", "POST"},
       {"context", "fetch"},
       {"headers", json::array({json::array({"Content-Type", "application/json"}),
                                json::array({"Origin", service_origin()}),
                                json::array({"Quorila-Callback", "1111"}),
                                json::array({"Quorila-Error", "2222"}),
                                json::array({"Quorila-Invoke-Key", "${captured}"})})},
       {"body", R"({"url":"https://example.com/"})"}},
      {{"step", "message"}, {"text", message("${captured}")}, {"source", page}},
      {{"step", "message"}, {"text", message(wrong_key)}, {"source", page}},
  });
  // A body over the endpoint's 16 MiB: read only as far as that, and refused.
  constexpr std::size_t kCap = 16 * 1024 * 1024;
  json large = steps[0];
  large["body"] = std::string(kCap + 1024 * 1024, 'a');
  steps.push_back(large);
  // Another key: the endpoint sends nothing, and the backend answers the
  // request it was left with.
  json forged = steps[0];
  forged["headers"][4][1] = wrong_key;
  steps.push_back(forged);
  steps.push_back(control_hand_off());
  const ProgramRun run = run_program(
      "command-requests", {{"capture", R"re("invokeKey":"([^"]+)")re"}, {"steps", steps}}, 1);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "command requests");
  const auto captured = run.all("runtime.captured");
  ASSERT_EQ(captured.size(), 1u) << "no invoke key in the start-up scripts";
  const std::string key = captured[0].at("value").get<std::string>();

  // Each POST came after its CORS preflight, which the endpoint let through.
  EXPECT_TRUE(run.all("runtime.preflight-failed").empty());
  std::vector<json> answers;
  std::size_t preflights = 0;
  for (const auto& answer : run.finished("WebResourceRequested")) {
    if (answer.at("method") == "OPTIONS") {
      ++preflights;
    } else {
      answers.push_back(answer);
    }
  }
  EXPECT_EQ(preflights, 3u);
  // The endpoint reads the request's body and answers the refusal, readable
  // by pages of any origin.
  // (The last is the local page again, at "#halted" after the control
  // hand-off from it.)
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[1].at("body_read"), steps[0].at("body").get<std::string>().size());
  ASSERT_TRUE(answers[2].at("response").is_object());
  EXPECT_EQ(answers[2].at("response").at("status"), 413);
  EXPECT_LE(answers[2].at("body_read").get<std::size_t>(), kCap + 1);
  const json& answer = answers[1].at("response");
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.at("status"), 200);
  const std::string headers = answer.at("headers").get<std::string>();
  for (const char* line : {"Access-Control-Allow-Origin: *\r\n", "Quorila-Response: error\r\n",
                           "Content-Type: application/json\r\n"}) {
    EXPECT_NE(headers.find(line), std::string::npos) << line << " missing in " << headers;
  }
  EXPECT_NE(headers.find("Access-Control-Expose-Headers: "), std::string::npos) << headers;
  EXPECT_EQ(answer.at("body_hex"), hex(std::vector<std::uint8_t>(refusal.begin(), refusal.end())));
  // The body is asked for on the three POSTs, and on their preflights,
  // which have none.
  EXPECT_EQ(run.all("request.get_Content").size(), 6u);
  // Every answer on the endpoint, the backend's own included, is readable
  // by pages of any origin: none looks like a blocked channel to the page.
  ASSERT_TRUE(answers[3].at("response").is_object());
  EXPECT_EQ(answers[3].at("response").at("status"), 500);
  for (std::size_t i = 1; i < 4; ++i) {
    const std::string block = answers[i].at("response").at("headers").get<std::string>();
    for (const char* line : {"Access-Control-Allow-Origin: *\r\n",
                             "Access-Control-Expose-Headers: Quorila-Response\r\n"}) {
      EXPECT_NE(block.find(line), std::string::npos)
          << i << ": " << line << " missing in " << block;
    }
    EXPECT_EQ(block.find("Access-Control-Allow-Origin: http"), std::string::npos) << block;
  }

  // The message channel's answer runs the error callback with the refusal;
  // the request with another key gets none.
  const auto scripts = run.all("webview.ExecuteScript");
  ASSERT_EQ(scripts.size(), 1u);
  const std::string script = scripts[0].at("script").get<std::string>();
  EXPECT_NE(script.find("2222"), std::string::npos) << script;
  EXPECT_EQ(script.find("1111"), std::string::npos) << script;
  EXPECT_NE(script.find("not allowed by ACL"), std::string::npos) << script;

  // One line on standard error for each request with the other key,
  // naming neither key.
  EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 2) << run.error;
  EXPECT_EQ(run.error.find(key), std::string::npos);
  EXPECT_EQ(run.error.find(wrong_key), std::string::npos);
  EXPECT_NE(run.error.find("key"), std::string::npos) << run.error;

  // The refused command opened nothing.
  EXPECT_EQ(run.opened, std::vector<std::string>{kControlAddress});
}

// Drops onto the web view. The shell's own drop target takes the place of
// the runtime's on the web view's windows of this process (found by
// RevokeDragDrop succeeding there), so files never reach a page. It never
// reads the runtime's target out of the window property RegisterDragDrop
// keeps (an internal of the system's: on a window of the browser process,
// WebView2Feedback #5540, it would be an address in another process), so a
// drag without files has nowhere to go: the page's own drag and drop is
// lost, as no documented call of the windowed web view hands a drag to the
// runtime. External drops stay allowed while the shell's target is in
// place: with AllowExternalDrop off the runtime blocks every drag, a page's
// own included (#4830). Where no target could be replaced (all of them on
// windows of the browser process), AllowExternalDrop off is all that keeps
// files from the page, and standard error says so.
TEST(StandInRuntime, DropsKeepFilesFromThePageWithoutTheRuntimesInternals) {
  const auto answer = [](const char* call, DWORD effect) {
    return json{{"call", call}, {"result", "0x00000000"}, {"effect", effect}};
  };
  const auto refused = [&](const char* end) {
    return json::array({answer("DragEnter", DROPEFFECT_NONE), answer("DragOver", DROPEFFECT_NONE),
                        answer(end, 0)});
  };
  const auto copied = [&](const char* end) {
    return json::array({answer("DragEnter", DROPEFFECT_COPY), answer("DragOver", DROPEFFECT_COPY),
                        answer(end, std::string_view(end) == "Drop" ? DROPEFFECT_COPY : 0)});
  };
  json steps = json::array({
      {{"step", "drag"}, {"data", "text"}, {"end", "drop"}},
      {{"step", "drag"}, {"data", "text"}, {"end", "leave"}},
      {{"step", "drag"}, {"data", "files"}, {"end", "drop"}},
      {{"step", "drag"}, {"data", "files"}, {"end", "leave"}},
  });
  {
    const ProgramRun run = run_program("drags", {{"steps", steps}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0u) << run.error;
    expect_clean_end(run, "drags");
    EXPECT_EQ(run.error, "");
    ASSERT_EQ(run.all("runtime.drop-target-registered").size(), 1u);
    EXPECT_EQ(run.all("runtime.drop-target-registered")[0].at("result"), "0x00000000");
    const auto dragged = run.all("runtime.dragged");
    ASSERT_EQ(dragged.size(), 4u);
    // Text: refused by the shell, and the runtime's target never hears of
    // it; files: taken by the shell as a copy.
    EXPECT_EQ(dragged[0].at("answers"), refused("Drop"));
    EXPECT_EQ(dragged[1].at("answers"), refused("DragLeave"));
    EXPECT_EQ(dragged[2].at("answers"), copied("Drop"));
    EXPECT_EQ(dragged[3].at("answers"), copied("DragLeave"));
    for (const auto& entry : run.record) {
      EXPECT_NE(entry.value("call", "").rfind("runtime-drop-target.", 0), 0u) << entry.dump();
    }
    for (const auto& entry : run.all("controller.put_AllowExternalDrop")) {
      EXPECT_EQ(entry.at("value"), true) << "external drops switched off with the shell's target";
    }
  }
  {
    steps.erase(1);
    steps.erase(2);
    const ProgramRun run = run_program("drags-browser-process",
                                       {{"drop_target", "browser process"}, {"steps", steps}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0u) << run.error;
    expect_clean_end(run, "drags, runtime's target out of reach");
    EXPECT_EQ(run.error,
              "quorila: no drop target of the web view's could be replaced; files dragged onto "
              "it are refused, and so is the page's own drag and drop\n");
    const auto external = run.all("controller.put_AllowExternalDrop");
    ASSERT_EQ(external.size(), 1u);
    EXPECT_EQ(external[0].at("value"), false);
    // The runtime's own target, told to take no drop, takes none.
    const auto dragged = run.all("runtime.dragged");
    ASSERT_EQ(dragged.size(), 2u);
    EXPECT_EQ(dragged[0].at("answers"), refused("Drop"));
    EXPECT_EQ(dragged[1].at("answers"), refused("Drop"));
    const auto entered = run.all("runtime-drop-target.DragEnter");
    ASSERT_EQ(entered.size(), 2u);
    EXPECT_EQ(entered[0].at("external_drop"), false);
  }
}

// Runtimes older than the program's: the settings the program's main job
// does not need are left out where the runtime lacks them (said on standard
// error), and a runtime too old for what it does need gets the same dialog
// as a missing one. A runtime is one release, so one that lacks a version of
// an interface lacks the later ones too (see object.cpp): the non-client
// regions of ICoreWebView2Settings9 came with runtime 123, and downloads
// the host decides on (ICoreWebView2_4) much earlier.
TEST(StandInRuntime, OlderRuntimesGoOnWithoutWhatTheProgramCanDoWithout) {
  const auto lacks = [](const char* setting) {
    return std::string("quorila: this WebView2 runtime lacks the setting ") + setting +
           "; going on without it\n";
  };
  struct Case {
    const char* what;
    std::vector<std::string> withheld;
    std::string error;
    std::vector<const char*> applied;
  };
  const std::vector<Case> cases = {
      {"no non-client regions (before 123)",
       {"ICoreWebView2Settings9"},
       lacks("IsNonClientRegionSupportEnabled"),
       {"settings.put_IsGeneralAutofillEnabled", "settings.put_IsPinchZoomEnabled",
        "settings.put_IsSwipeNavigationEnabled"}},
      {"no pinch zoom and later",
       {"ICoreWebView2Settings5"},
       lacks("IsPinchZoomEnabled") + lacks("IsSwipeNavigationEnabled") +
           lacks("IsNonClientRegionSupportEnabled"),
       {"settings.put_IsGeneralAutofillEnabled"}},
  };
  int number = 0;
  for (const auto& c : cases) {
    const ProgramRun run =
        run_program("older-settings-" + std::to_string(++number), {{"withhold", c.withheld}});
    ASSERT_TRUE(run.ended) << c.what;
    EXPECT_EQ(run.status, 0u) << c.what << ": " << run.error;
    EXPECT_EQ(run.error, c.error) << c.what;
    expect_clean_end(run, c.what);
    for (const char* call : c.applied) EXPECT_EQ(run.all(call).size(), 1u) << c.what << call;
    EXPECT_TRUE(run.all("settings.put_IsNonClientRegionSupportEnabled").empty()) << c.what;
    const auto documents = run.finished("WebResourceRequested");
    ASSERT_EQ(documents.size(), 1u) << c.what;
    expect_local_answer(documents[0].at("response"), "text/html", c.what);
  }
}

TEST(StandInRuntime, ARuntimeTooOldForTheProgramGetsTheMissingRuntimeDialog) {
  struct Case {
    const char* what;
    json scenario;
  };
  const std::vector<Case> cases = {
      {"no downloads of the host's (ICoreWebView2_4)",
       {{"withhold", {"ICoreWebView2_4"}}, {"dialog", true}}},
      // The loader's "Could not find Edge installation" (the reference, on
      // CreateCoreWebView2EnvironmentWithOptions): no compatible runtime.
      {"no compatible installation",
       {{"environment", {{"result", hresult_hex(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))}}},
        {"dialog", true}}},
  };
  int number = 0;
  for (const auto& c : cases) {
    const ProgramRun run = run_program("too-old-" + std::to_string(++number), c.scenario);
    ASSERT_TRUE(run.ended) << c.what;
    EXPECT_TRUE(run.dialog_shown) << c.what;
    EXPECT_EQ(run.status, kFatalStatus) << c.what;
    EXPECT_EQ(
        run.error,
        "Failed to setup app: Could not find the webview runtime, make sure it is installed\n")
        << c.what;
    expect_clean_end(run, c.what);
    EXPECT_TRUE(run.all("webview.Navigate").empty()) << c.what;
    // The dialog is modal: shown from inside the runtime's completion
    // handler, its message loop would run within that handler.
    EXPECT_TRUE(run.all("runtime.reentered").empty()) << c.what;
  }
}

// A hung page is ended by making the web view afresh, in the same
// environment: only the page goes (the browser process and its folder stay).
TEST(StandInRuntime, AHungPageIsReplacedInTheSameEnvironment) {
  const json hang = {{"step", "process-failed"},
                     {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
                     {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE}};
  // The user ends the page (the question the window asks about it).
  const json end = {{"step", "answer-question"},
                    {"button", "End page"},
                    {"after_ms", 1000},
                    {"await_navigation", true}};
  const json steps = json::array({hang, end, {{"step", "wait"}, {"ms", 2000}}});
  const ProgramRun run = run_program("hang-same-environment", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "hung page");
  EXPECT_EQ(run.all("CreateCoreWebView2EnvironmentWithOptions").size(), 1u);
  EXPECT_EQ(run.all("environment.CreateCoreWebView2ControllerWithOptions").size(), 2u);
  EXPECT_EQ(run.all("controller.Close").size(), 2u);
}

// Minimised, the page is only hidden (the reference, on
// ICoreWebView2Controller::IsVisible: hide it on SIZE_MINIMIZED, show it on
// SIZE_RESTORED); it never gets the minimised window's empty client area
// as its bounds, and gets the window's size again when it is restored.
TEST(StandInRuntime, MinimisingOnlyHidesThePage) {
  const json steps = json::array({{{"step", "minimise"}}, {{"step", "restore"}}});
  const ProgramRun run = run_program("minimise", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "minimise");
  const std::size_t minimised = run.index("runtime.window-minimise");
  const std::size_t restored = run.index("runtime.window-restore");
  ASSERT_LT(restored, run.record.size());
  ASSERT_EQ(run.record[run.index("runtime.window-minimise-done")].at("iconic"), true)
      << "the window was not minimised";
  json first_bounds;
  for (std::size_t i = 0; i < run.record.size(); ++i) {
    const json& entry = run.record[i];
    if (entry.value("call", "") != "controller.put_Bounds") continue;
    const json& value = entry.at("value");
    EXPECT_FALSE(value[2] == value[0] || value[3] == value[1]) << "empty bounds: " << entry.dump();
    EXPECT_FALSE(i > minimised && i < restored) << "bounds while minimised: " << entry.dump();
    if (first_bounds.is_null()) first_bounds = value;
  }
  std::vector<bool> visible;
  for (std::size_t i = minimised; i < run.record.size(); ++i) {
    if (run.record[i].value("call", "") == "controller.put_IsVisible") {
      visible.push_back(run.record[i].at("value").get<bool>());
    }
  }
  ASSERT_GE(visible.size(), 2u);
  EXPECT_FALSE(visible[0]);
  EXPECT_TRUE(visible[1]);
  // Restored: the size it had before, set before the page shows again.
  const std::size_t bounds = run.index("controller.put_Bounds", restored);
  ASSERT_LT(bounds, run.record.size());
  EXPECT_EQ(run.record[bounds].at("value"), first_bounds);
  EXPECT_EQ(run.record[bounds].at("visible"), false);
}

// Command requests as the runtime hands them over. A service page's POST to
// the endpoint is preceded by its CORS preflight (WebView2Feedback #2943),
// which the endpoint must let through; and the runtime may leave out
// headers "added by network stack at a later time" (the reference, on
// ICoreWebView2WebResourceRequestedEventArgs::Request), Origin among them
// in #2943's request. Without Origin the host reads the page's origin from
// the Referer, which the engine sets as it sets Origin; with neither, the
// request names no page, and the endpoint answers that it lacks the header.
TEST(StandInRuntime, CommandRequestsAsTheRuntimeGivesThem) {
  // A command of the application's own: a local page's request for it is
  // answered "not found", a remote page's refused, so the answer shows how
  // the page was told.
  const std::string command = "greet";
  const std::string refused = "\"Command " + command + " not allowed by ACL\"";
  const std::string not_found = "\"Command " + command + " not found\"";
  auto post = [&](const std::string& origin, std::optional<std::string> referer) {
    json headers = json::array(
        {json::array({"Content-Type", "application/json"}), json::array({"Origin", origin}),
         json::array({"Quorila-Callback", "1111"}), json::array({"Quorila-Error", "2222"}),
         json::array({"Quorila-Invoke-Key", "${captured}"})});
    if (referer) headers.push_back(json::array({"Referer", *referer}));
    return json{{"step", "request"},  {"uri", "http://ipc.localhost/greet"},
                {"method", "POST"},   {"context", "fetch"},
                {"headers", headers}, {"body", R"({"url":"https://example.com/"})"}};
  };
  struct Case {
    const char* what;
    const char* origin_header;  // "" or "withheld"
    json step;
    std::string answer;
    int status = 200;
  };
  const std::vector<Case> cases = {
      {"the service's page, Origin given", "", post(service_origin(), service_origin() + "/"),
       refused},
      {"the local page, Origin given", "", post(kLocalOrigin, std::string(kLocalOrigin) + "/"),
       not_found},
      {"the service's page, Origin left out", "withheld",
       post(service_origin(), service_origin() + "/"), refused},
      {"the local page, Origin left out", "withheld",
       post(kLocalOrigin, std::string(kLocalOrigin) + "/"), not_found},
      {"a page that sends no Referer, Origin left out", "withheld",
       post(kLocalOrigin, std::nullopt), "missing Origin header", 500},
  };
  int number = 0;
  for (const auto& c : cases) {
    json scenario = {{"capture", R"re("invokeKey":"([^"]+)")re"}, {"steps", json::array({c.step})}};
    if (*c.origin_header) scenario["origin_header"] = c.origin_header;
    const ProgramRun run = run_program("command-headers-" + std::to_string(++number), scenario);
    ASSERT_TRUE(run.ended) << c.what;
    EXPECT_EQ(run.status, 0u) << c.what << ": " << run.error;
    expect_clean_end(run, c.what);
    ASSERT_EQ(run.all("runtime.captured").size(), 1u) << c.what << ": no invoke key";
    EXPECT_TRUE(run.all("runtime.preflight-failed").empty()) << c.what;
    const auto finished = run.finished("WebResourceRequested");
    ASSERT_EQ(finished.size(), 3u) << c.what;  // the page, the preflight, the command
    EXPECT_EQ(finished[1].at("method"), "OPTIONS") << c.what;
    const json& answer = finished[2].at("response");
    ASSERT_TRUE(answer.is_object()) << c.what;
    EXPECT_EQ(answer.at("status"), c.status) << c.what;
    EXPECT_EQ(answer.at("body_hex"),
              hex(std::vector<std::uint8_t>(c.answer.begin(), c.answer.end())))
        << c.what;
  }
}

}  // namespace

// The connecting page's request for the host's own probe of the service is
// never sent on to the network: the host asks the service (whose name leads
// to a loopback port where nothing listens, see with_hosts.sh) and, refused,
// fails the page's request. Answers of the service are counted in the
// backend's own test against a loopback server (http_probe_test.cpp).
TEST(StandInRuntime, TheServiceProbeIsTheHostsOwnRequest) {
  const json steps = json::array({step_request("/service-probe"), step_request("/")});
  const ProgramRun run = run_program("service-probe", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "service probe");
  const auto answers = run.finished("WebResourceRequested");
  ASSERT_EQ(answers.size(), 3u);
  const json& probe = answers[1].at("response");
  ASSERT_TRUE(probe.is_object()) << "the probe's request would reach the network";
  EXPECT_EQ(probe.at("status"), 500) << probe.dump();
  expect_local_answer(answers[2].at("response"), "text/html", "a page after the probe");
}

// The taskbar button: the process's identity before any window, the unread
// count of the service's pages as an overlay, the downloads' progress, and
// the keyboard focus back in the page each time the window is activated.
TEST(StandInRuntime, TheTaskbarButtonShowsWhatTheWindowSees) {
  const std::string service = service_origin();
  json steps = json::array({
      {{"step", "title"}, {"title", "(3) Inbox"}, {"uri", service + "/inbox"}},
      {{"step", "title"}, {"title", "(3) Inbox - a message"}},
      {{"step", "title"}, {"title", "Inbox"}},
      // Pages elsewhere never count.
      {{"step", "title"}, {"title", "(7) Elsewhere"}, {"uri", "https://elsewhere.example/"}},
      {{"step", "title"}, {"title", "(120) Inbox"}, {"uri", service + "/inbox"}},
      {{"step", "download"},
       {"uri", service + "/files/big.bin"},
       {"path", "C:\\users\\someone\\Downloads\\big.bin"}},
      {{"step", "download-progress"}, {"received", 1048576}, {"total", 5242880}},
      {{"step", "download-progress"}, {"received", 5242880}, {"total", 5242880}},
      {{"step", "download-progress"},
       {"received", 5242880},
       {"total", 5242880},
       {"state", "completed"}},
      {{"step", "download"},
       {"uri", service + "/files/broken.bin"},
       {"path", "C:\\users\\someone\\Downloads\\broken.bin"}},
      {{"step", "download-progress"}, {"received", 100}, {"total", 1000}},
      {{"step", "download-progress"}, {"received", 100}, {"total", 1000}, {"state", "interrupted"}},
      {{"step", "activate"}, {"active", false}},
      {{"step", "activate"}, {"active", true}},
      // A notification while another window is in front, then one while
      // the window is.
      {{"step", "activate"}, {"active", false}},
      {{"step", "notification"}, {"origin", service + "/"}},
      {{"step", "notification"}, {"origin", service + "/"}},
      {{"step", "activate"}, {"active", true}},
      {{"step", "notification"}, {"origin", service + "/"}},
  });
  const ProgramRun run = run_program("taskbar", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "taskbar");

  // The identity was the program's before its first window.
  const auto identity = run.all("SetCurrentProcessExplicitAppUserModelID");
  ASSERT_EQ(identity.size(), 1u);
  EXPECT_EQ(identity[0].at("identity"), "com.brisen.quorila");
  EXPECT_EQ(identity[0].at("windows"), 0);

  // The taskbar's object is made once the first count comes, not at start.
  ASSERT_EQ(run.all("taskbar.created").size(), 1u);
  EXPECT_GT(run.index("taskbar.created"), run.index("runtime.raised"));
  EXPECT_EQ(run.all("taskbar.HrInit").size(), 1u);
  EXPECT_TRUE(run.all("taskbar.unexpected").empty());

  std::vector<std::string> overlays;
  for (const auto& call : run.all("taskbar.SetOverlayIcon")) {
    EXPECT_EQ(call.at("own_window"), true);
    overlays.push_back(call.at("icon").get<bool>() ? call.at("description").get<std::string>()
                                                   : "none");
    if (call.at("icon").get<bool>()) {
      EXPECT_EQ(call.at("bits"), 32);
    }
  }
  EXPECT_EQ(overlays, (std::vector<std::string>{"3 unread", "none", "99+ unread"}));

  std::vector<std::string> progress;
  for (const auto& call : run.record) {
    const std::string name = call.value("call", "");
    if (name == "taskbar.SetProgressState") progress.push_back(call.at("state"));
    if (name == "taskbar.SetProgressValue") {
      EXPECT_EQ(call.at("total"), 100);
      progress.push_back(std::to_string(call.at("done").get<int>()));
    }
  }
  // The failed download's bar stays red a while; the scenario ends first.
  EXPECT_EQ(progress, (std::vector<std::string>{"normal", "20", "normal", "100", "none", "normal",
                                                "10", "error", "10"}));

  // Each activation puts the focus back in the page, once.
  std::vector<std::size_t> activations;
  for (std::size_t i = 0; i < run.record.size(); ++i) {
    if (run.record[i].value("call", "") == "runtime.activate") activations.push_back(i);
  }
  ASSERT_EQ(activations.size(), 4u);
  const auto focus_between = [&](std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t i = from; i < to; ++i)
      n += run.record[i].value("call", "") == "controller.MoveFocus";
    return n;
  };
  EXPECT_EQ(focus_between(activations[0], activations[1]), 0) << "deactivated";
  EXPECT_EQ(focus_between(activations[1], activations[2]), 1) << "activated";
  EXPECT_EQ(focus_between(activations[2], activations[3]), 0) << "deactivated";
  EXPECT_EQ(focus_between(activations[3], run.index("runtime.close-window", activations[3])), 1)
      << "activated again";

  // The first notification in the background flashes the button until the
  // window comes to the front, where the flashing stops; none while it is in
  // front. The program shows them itself.
  std::vector<std::string> flashes;
  for (const auto& call : run.all("FlashWindowEx")) {
    flashes.push_back(call.at("stop").get<bool>() ? "stop"
                      : call.at("until_foreground").get<bool>() && call.at("tray").get<bool>()
                          ? "until in front"
                          : "other");
  }
  EXPECT_EQ(flashes, (std::vector<std::string>{"until in front", "stop"}));
  const auto notified = run.all("runtime.raised");
  int notifications = 0;
  for (const auto& n : notified) {
    if (n.value("event", "") != "NotificationReceived") continue;
    ++notifications;
    EXPECT_EQ(n.at("handlers"), 1);
    EXPECT_EQ(n.at("shown_by"), "the host");
  }
  EXPECT_EQ(notifications, 3);
}

// A page's notification is the program's own: shown through the
// notification area under the program's name, the page told it was shown;
// a click brings the window to the front and reaches the page; one the user
// lets go closes in the page; the page's close() takes it away.
TEST(StandInRuntime, NotificationsAreTheProgramsOwn) {
  const std::string service = service_origin();
  json steps = json::array({
      {{"step", "notification"}, {"origin", service + "/"}, {"title", "One"}, {"body", "first"}},
      {{"step", "notification-click"}},
      {{"step", "notification"}, {"origin", service + "/"}, {"title", "Two"}, {"body", "second"}},
      {{"step", "notification-dismiss"}},
      {{"step", "notification"}, {"origin", service + "/"}, {"title", "Three"}, {"body", ""}},
      {{"step", "notification-close"}},
      // One in place of another: the first closes.
      {{"step", "notification"}, {"origin", service + "/"}, {"title", "Four"}},
      {{"step", "notification"}, {"origin", service + "/"}, {"title", "Five"}},
  });
  const ProgramRun run = run_program("notifications", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "notifications");

  std::vector<std::string> reports;
  for (const auto& entry : run.record) {
    const std::string call = entry.value("call", "");
    if (call.rfind("notification.Report", 0) == 0) {
      EXPECT_EQ(entry.at("handled"), true) << call;
      reports.push_back(entry.at("title").get<std::string>() + " " + call.substr(19));
    }
  }
  EXPECT_EQ(reports,
            (std::vector<std::string>{"One shown", "One clicked", "Two shown", "Two closed",
                                      "Three shown", "Four shown", "Four closed", "Five shown"}));

  const auto icons = run.all("Shell_NotifyIconW");
  ASSERT_FALSE(icons.empty());
  EXPECT_EQ(icons[0].at("op"), "add");
  EXPECT_EQ(icons[0].at("tip"), "Quorila") << "under the program's name";
  EXPECT_EQ(icons[0].at("title"), "One");
  EXPECT_EQ(icons[0].at("text"), "first");
  EXPECT_EQ(icons[0].at("icon"), true);
  for (const auto& call : icons) EXPECT_EQ(call.at("own_window"), true);

  const auto events = run.all("runtime.notification-event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("covered_before"), true);
  EXPECT_EQ(events[0].at("window_in_front"), true) << "a click brings the window to the front";
  EXPECT_EQ(events[1].at("icon"), true);
  const auto closed = run.all("runtime.notification-closed-by-page");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].at("icon"), false) << "the page's close() takes it away";
}

// Only the service's own pages may ask for notifications: they get the
// runtime's question; every other page is refused without one. Other kinds
// stay the runtime's.
TEST(StandInRuntime, OnlyTheServiceMayAskForNotifications) {
  const std::string service = service_origin();
  json steps = json::array({
      {{"step", "permission"}, {"source", service + "/inbox"}, {"uri", service + "/"}},
      {{"step", "permission"},
       {"source", "http://quorila.localhost/"},
       {"uri", "http://quorila.localhost/"}},
      {{"step", "permission"}, {"source", "blob:" + service + "/0a1b"}, {"uri", service + "/"}},
      // A frame of another site inside the service's page: the top-level
      // document decides, as on the other engine.
      {{"step", "permission"}, {"source", service + "/inbox"}, {"uri", "https://other.example/"}},
      {{"step", "permission"},
       {"source", "https://elsewhere.example/"},
       {"uri", "https://elsewhere.example/"},
       {"kind", "camera"}},
  });
  const ProgramRun run = run_program("notification-permission", {{"steps", steps}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error;
  expect_clean_end(run, "notification permission");
  std::vector<std::string> outcomes;
  for (const auto& raised : run.all("runtime.raised")) {
    if (raised.value("event", "") != "PermissionRequested") continue;
    EXPECT_EQ(raised.at("handlers"), 1);
    outcomes.push_back(raised.at("outcome"));
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"the runtime asks", "denied", "denied",
                                                "the runtime asks", "the runtime asks"}));
}
