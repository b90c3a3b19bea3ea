/*
 * Runs the start-up in a fixed order: assemble the builder, build the context on its own thread,
 * then let the builder consume that context and run. An error at either of the last two steps goes
 * to fail(), which does not return, so the code after each check can rely on success.
 */
#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "base/startup_trace.h"
#include "integration/bridge_extension.h"
#include "integration/link_opener.h"
#include "main/context_thread.h"
#include "main/startup_hook.h"

namespace quorila::main {
namespace {

// _Exit runs no destructors or exit handlers and need not flush streams, hence the flush before
// it.
[[noreturn]] void fail(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace

shell::AppBuilder assemble() {
  auto builder = shell::AppBuilder::with_defaults();
  // The bridge first: its page side runs before any other script, and the
  // extensions after it register their commands with it.
  builder.add_extension(std::make_unique<integration::BridgeExtension>());
  builder.add_extension(
      std::make_unique<integration::LinkOpener>(integration::LinkOpener::Settings{}));
  builder.set_startup_hook(&startup_hook);
  return builder;
}

config::BuiltinContext build_context_or_exit(const ContextFactory& make_context) {
  std::optional<config::BuiltinContext> context;
  std::string failure;
  // The body writes to locals captured by reference, so run_on_thread must not return before the
  // body has ended.
  auto started = run_on_thread("builtin-context", kContextStackSize, [&] {
    // An exception that left the thread's function would end the process without the one-line
    // message, so each kind is turned into text here.
    try {
      auto made = make_context();
      if (made) {
        context.emplace(std::move(made).value());
      } else {
        failure = made.error().message;
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (!started) fail("unable to create thread with 8MiB stack: " + started.error().message);
  if (!context) fail("failed to create the built-in context: " + failure);
  return std::move(*context);
}

int start(const ContextFactory& make_context) {
  trace_startup("main");
  auto builder = assemble();
  auto context = build_context_or_exit(make_context);
  trace_startup("context-built");
  if (auto ran = std::move(builder).run(std::move(context)); !ran) fail(ran.error().message);
  return 0;
}

Result<config::BuiltinContext> make_default_context() {
  return config::make_builtin_context(assets::AssetStore::builtin());
}

}  // namespace quorila::main
