// Start-up through the real builder and hook, on the fake window system.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <span>

#include "fake_platform.h"
#include "integration/bridge/endpoint.h"
#include "integration/bridge_extension.h"
#include "integration/link_opener.h"
#include "integration/scripts/page_scripts.h"
#include "main/context_thread.h"
#include "main/startup.h"
#include "main/startup_hook.h"

namespace quorila {
namespace {

using shell::testing::FakePlatform;

config::BuiltinContext context() {
  auto made = main::make_default_context();
  EXPECT_TRUE(made) << made.error().message;
  return std::move(made).value();
}

TEST(Startup, HookOpensTheMainWindowOnceAndTheLoopEndsWithIt) {
  FakePlatform platform;
  platform.close_window_later(0);
  int hook_calls = 0;
  auto builder = main::assemble();
  builder.set_startup_hook([&](shell::App& a) {
    ++hook_calls;
    EXPECT_NE(a.extension<integration::LinkOpener>(), nullptr);
    EXPECT_EQ(a.window_count(), 0u) << "the shell must not open the entry by itself";
    return main::startup_hook(a);
  });
  auto ran = std::move(builder).run_on(platform, context());
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(hook_calls, 1);
  // The platform knows the program by its identifier: the desktop entries
  // of the packages are named after it and name it as the window class.
  EXPECT_EQ(platform.started_as, "com.brisen.quorila");
  ASSERT_EQ(platform.records.size(), 1u);
  const auto& entry = platform.records[0].entry;
  EXPECT_EQ(entry.label, "main");
  EXPECT_EQ(entry.title, "Quorila");
  EXPECT_EQ(entry.width, 1200.0);
  EXPECT_EQ(entry.height, 800.0);
  EXPECT_EQ(entry.min_width, 360.0);
  EXPECT_EQ(entry.min_height, 480.0);
  EXPECT_TRUE(platform.records[0].has_icon);
  EXPECT_TRUE(platform.ran_to_end) << "closing the only window ends the loop";
  EXPECT_FALSE(platform.records[0].open);

  // The window opens on the local page with the bridge's scripts, then the
  // page-info script, and both guards; the service address itself is only
  // in the script, and the view may connect to its server while it starts.
  const auto& view = *platform.records[0].webview;
  const auto local = assets::LocalOrigin::for_this_platform(false);
  EXPECT_EQ(view.options.start_url, local.root());
  EXPECT_EQ(view.options.preconnect_url, "https://quorila.brisen.com/");
  ASSERT_EQ(view.options.startup_scripts.size(), 4u);
  EXPECT_NE(view.options.startup_scripts[0].source.find("__QUORILA_BRIDGE__"), std::string::npos);
  EXPECT_NE(view.options.startup_scripts[1].source.find("data-quorila-drag-region"),
            std::string::npos);
  EXPECT_EQ(view.options.startup_scripts[2].source,
            "if (location.origin !== 'https://quorila.brisen.com') window.__APP__ = { name: "
            "\"Quorila\", url: 'https://quorila.brisen.com/' };");
  // Nothing grants the link opener: the link-click script diverts nothing.
  EXPECT_EQ(view.options.startup_scripts[3].source, integration::link_click_script(false));
  EXPECT_TRUE(view.options.on_navigation);
  EXPECT_TRUE(view.options.on_new_window);
  EXPECT_TRUE(view.options.on_message);
  ASSERT_EQ(view.options.schemes.size(), 2u);
  EXPECT_EQ(view.options.schemes[0].origin, local.origin());
  EXPECT_EQ(view.options.schemes[1].origin,
            integration::BridgeExtension::endpoint_origin_for(local));
  // Every answer of the bridge's endpoint is readable by any page, the
  // backends' own failures too; the local origin's answers say it themselves.
  EXPECT_EQ(view.options.schemes[1].answer_headers, integration::bridge::endpoint_headers());
  EXPECT_TRUE(view.options.schemes[0].answer_headers.empty());
}

// The bridge's endpoint is the window's: a service page's request with the
// key its script carries is refused, whatever it asks for.
TEST(Startup, TheWindowsBridgeRefusesTheServicesRequests) {
  FakePlatform platform;
  auto ctx = context();
  FakePlatform::FakeWebView* view = nullptr;
  auto builder = main::assemble();
  platform.actions.push_back([&] { view = platform.records.at(0).webview.get(); });
  struct Collector : shell::SchemeResponder {
    std::optional<shell::SchemeResponse> answer;
    void respond(shell::SchemeResponse r) override { answer = std::move(r); }
  };
  auto collector = std::make_shared<Collector>();
  platform.actions.push_back([&] {
    const std::string& script = view->options.startup_scripts.at(0).source;
    const auto at = script.find("\"invokeKey\":\"") + 13;
    const std::string key = script.substr(at, script.find('"', at) - at);
    ASSERT_EQ(key.size(), 20u);
    view->options.schemes.at(1).handler(
        {"POST",
         view->options.schemes.at(1).origin + "/plugin%3Aopener%7Copen_url",
         {{"Origin", "https://quorila.brisen.com"},
          {"Content-Type", "application/json"},
          {"Quorila-Callback", "1"},
          {"Quorila-Error", "2"},
          {"Quorila-Invoke-Key", key}},
         {'{', '}'}},
        collector);
  });
  platform.close_window_later(0);
  ASSERT_TRUE(std::move(builder).run_on(platform, std::move(ctx)));
  ASSERT_TRUE(collector->answer);
  const std::string body(collector->answer->body.begin(), collector->answer->body.end());
  EXPECT_EQ(body, "\"Command plugin:opener|open_url not allowed by ACL\"");
}

// Requests to the local origin are answered on a worker thread from the
// page store; the answer reaches the engine through the responder.
TEST(Startup, LocalOriginIsServedFromThePageStore) {
  FakePlatform platform;
  struct Collector : shell::SchemeResponder {
    std::promise<shell::SchemeResponse> promise;
    void respond(shell::SchemeResponse r) override { promise.set_value(std::move(r)); }
  };
  std::vector<std::future<shell::SchemeResponse>> answers;
  auto builder = main::assemble();
  builder.set_startup_hook([&](shell::App& a) -> Result<void> {
    if (auto made = main::startup_hook(a); !made) return made;
    const auto& view = *platform.records[0].webview;
    const auto local = assets::LocalOrigin::for_this_platform(false);
    for (const std::string path : {"", "index.html?x#y", "style.css"}) {
      auto collector = std::make_shared<Collector>();
      answers.push_back(collector->promise.get_future());
      view.options.schemes[0].handler({"GET", local.root() + path, {}, {}}, collector);
    }
    return {};
  });
  platform.close_window_later(0);
  ASSERT_TRUE(std::move(builder).run_on(platform, context()));
  ASSERT_EQ(answers.size(), 3u);
  const char* types[] = {"text/html", "text/html", "text/css"};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto answer = answers[i].get();
    EXPECT_EQ(answer.status, 200);
    ASSERT_EQ(answer.headers.size(), 2u);
    EXPECT_EQ(answer.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(answer.headers[1], (std::pair<std::string, std::string>{"Content-Type", types[i]}));
    const std::string body(answer.body.begin(), answer.body.end());
    EXPECT_EQ(body.rfind("<!DOCTYPE html>", 0), 0u);
  }
}

TEST(Startup, FatalTexts) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, config::BuiltinContext&)> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"the window system cannot start",
       [](FakePlatform& p, config::BuiltinContext&) { p.start_error = make_error("no display"); },
       "error while running app: no display"},
      {"the window cannot be created",
       [](FakePlatform& p, config::BuiltinContext&) {
         p.create_error = make_error("out of handles");
       },
       "Failed to setup app: out of handles"},
      {"the window address is not external",
       [](FakePlatform&, config::BuiltinContext& c) {
         c.config.app.windows[0].url = config::WindowUrl{std::nullopt, "index.html"};
       },
       "window url must be an external URL"},
      {"the web view is lost for good while the program runs",
       [](FakePlatform& p, config::BuiltinContext&) {
         p.actions.push_back([&p] {
           p.records.at(0).webview->options.on_engine_lost("the engine is gone");
           // The loop ends with it: nothing queued after it runs (the
           // user's later click on the close button would end it too).
           p.actions.push_back([] { ADD_FAILURE() << "the loop went on"; });
           p.close_window_later(0);
         });
       },
       "error while running app: the engine is gone"},
      {"there is no window entry",
       [](FakePlatform&, config::BuiltinContext& c) { c.config.app.windows.clear(); },
       "index out of range: the configuration has no window"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    auto ctx = context();
    c.arrange(platform, ctx);
    auto ran = main::assemble().run_on(platform, std::move(ctx));
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error().message, c.expected) << c.name;
    EXPECT_TRUE(platform.records.empty() || !platform.records[0].open) << c.name;
  }
}

// An extension that cannot attach ends the start before any window, with
// the shell's fatal text: here the link opener without the bridge it
// registers its commands with.
TEST(Startup, AnExtensionThatCannotAttachEndsTheStart) {
  FakePlatform platform;
  auto builder = shell::AppBuilder::with_defaults();
  builder.add_extension(std::make_unique<integration::LinkOpener>());
  builder.set_startup_hook([](shell::App&) -> Result<void> {
    ADD_FAILURE() << "the hook ran";
    return {};
  });
  auto ran = std::move(builder).run_on(platform, context());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message,
            "error while running app: the link opener needs the command bridge, added before it");
  EXPECT_TRUE(platform.records.empty());
}

// Without random bytes there is no invoke key, and without it no bridge: the
// start ends before any window, with the random source's reason.
TEST(Startup, NoRandomBytesForTheInvokeKeyEndsTheStart) {
  FakePlatform platform;
  auto builder = shell::AppBuilder::with_defaults();
  builder.add_extension(
      std::make_unique<integration::BridgeExtension>([](std::span<std::uint8_t>) -> Result<void> {
        return make_error("cannot read random bytes: Function not implemented");
      }));
  builder.add_extension(std::make_unique<integration::LinkOpener>());
  builder.set_startup_hook([](shell::App&) -> Result<void> {
    ADD_FAILURE() << "the hook ran";
    return {};
  });
  auto ran = std::move(builder).run_on(platform, context());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message,
            "error while running app: cannot read random bytes: Function not implemented");
  EXPECT_TRUE(platform.records.empty());
}

TEST(Startup, EntriesMarkedForCreationOpenBeforeTheHook) {
  FakePlatform platform;
  auto ctx = context();
  auto extra = ctx.config.app.windows[0];
  extra.label = "extra";
  extra.create = true;
  ctx.config.app.windows.push_back(extra);
  std::size_t seen = 99;
  auto builder = shell::AppBuilder::with_defaults();
  builder.set_startup_hook([&](shell::App& a) -> Result<void> {
    seen = a.window_count();
    // Same label twice is refused.
    auto again = a.create_window(a.context().config.app.windows[1]);
    EXPECT_FALSE(again);
    return {};
  });
  platform.close_window_later(0);
  ASSERT_TRUE(std::move(builder).run_on(platform, std::move(ctx)));
  EXPECT_EQ(seen, 1u);
}

// A window whose page is inside the application opens it under the local
// origin; leading slashes and "index.html" name the origin's root.
TEST(Startup, ApplicationPathsOpenUnderTheLocalOrigin) {
  const std::string root = assets::LocalOrigin::for_this_platform(false).root();
  const std::pair<const char*, std::string> cases[] = {
      {"", root},
      {"index.html", root},
      {"/index.html", root},
      {"///", root},
      {"settings", root + "settings"},
      {"/settings/a.html", root + "settings/a.html"},
      {"//settings", root + "settings"},
      {"settings/index.html", root + "settings/index.html"},
  };
  for (const auto& [path, start_url] : cases) {
    SCOPED_TRACE(path);
    FakePlatform platform;
    auto ctx = context();
    config::WindowEntry& entry = ctx.config.app.windows[0];
    entry.create = true;
    entry.url.external.reset();
    entry.url.app_path = path;
    platform.close_window_later(0);
    ASSERT_TRUE(std::move(shell::AppBuilder::with_defaults()).run_on(platform, std::move(ctx)));
    ASSERT_EQ(platform.records.size(), 1u);
    EXPECT_EQ(platform.records[0].webview->options.start_url, start_url);
  }
}

// The stack the calling thread has: what the system reserved for it.
std::size_t current_stack_size() {
#ifdef _WIN32
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
#else
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
#endif
}

TEST(ContextThread, RunsTheTaskOnTheStackItAsksFor) {
  // Two sizes, one of them above the usual default of 8 MiB, so that a
  // thread given the default instead could not pass.
  for (const std::size_t asked : {main::kContextStackSize, std::size_t{12} * 1024 * 1024}) {
    std::size_t seen = 0;
    auto started = main::run_on_thread("builtin-context", asked, [&] {
      seen = current_stack_size();
      // Touch most of it.
      volatile char buffer[6 * 1024 * 1024];
      buffer[0] = 1;
      buffer[sizeof buffer - 1] = 2;
      (void)buffer[0];
    });
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_GE(seen, asked);
    EXPECT_LT(seen, asked + 1024 * 1024) << "asked for " << asked;
  }
}

// Start-up makes the built-in context on a thread with a stack of exactly
// 8 MiB (8388608 bytes), whatever the system's default.
TEST(ContextThread, StartUpMakesTheContextOnAnEightMebibyteStack) {
  std::size_t seen = 0;
  const config::BuiltinContext made =
      main::build_context_or_exit([&seen]() -> Result<config::BuiltinContext> {
        seen = current_stack_size();
        return main::make_default_context();
      });
  EXPECT_EQ(seen, std::size_t{8388608});
}

}  // namespace
}  // namespace quorila
