#include "shell/app.h"

#include <algorithm>

namespace quorila::shell {

Result<Window*> App::create_window(const config::WindowEntry& entry) {
  if (entry.label.empty()) return make_error("a window needs a label");
  const bool taken = std::any_of(windows_.begin(), windows_.end(),
                                 [&](const auto& w) { return w->label() == entry.label; });
  if (taken) return make_error("a window labelled \"" + entry.label + "\" already exists");

  std::string label = entry.label;
  auto native = platform_.create_window(
      WindowSpec{entry, context_.default_icon, [this, label] { on_window_closed(label); }});
  if (!native) return native.error();
  windows_.push_back(std::make_unique<Window>(entry.label, std::move(native).value()));
  return windows_.back().get();
}

void App::on_window_closed(const std::string& label) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w->label() == label; });
  if (it == windows_.end()) return;
  windows_.erase(it);
  // The default exit rule: the program ends with its last window.
  if (windows_.empty()) platform_.quit();
}

AppBuilder& AppBuilder::add_extension(std::unique_ptr<Extension> extension) {
  extensions_.push_back(std::move(extension));
  return *this;
}

AppBuilder& AppBuilder::set_startup_hook(StartupHook hook) {
  hook_ = std::move(hook);
  return *this;
}

Result<void> AppBuilder::run(config::BuiltinContext context) && {
  auto platform = make_native_platform();
  return std::move(*this).run_on(*platform, std::move(context));
}

Result<void> AppBuilder::run_on(Platform& platform, config::BuiltinContext context) && {
  if (auto started = platform.start(); !started) {
    return make_error("error while running app: " + started.error().message);
  }
  App app(std::move(context), std::move(extensions_), platform);
  std::optional<Error> setup_error;
  StartupHook hook = std::move(hook_);
  platform.run([&] {
    for (const auto& entry : app.context().config.app.windows) {
      if (!entry.create) continue;
      if (auto made = app.create_window(entry); !made) {
        setup_error = make_error("Failed to setup app: " + made.error().message);
        platform.quit();
        return;
      }
    }
    if (hook) {
      if (auto done = hook(app); !done) {
        setup_error = make_error("Failed to setup app: " + done.error().message);
        platform.quit();
        return;
      }
    }
    // Nothing to show: there is no window whose closing would end the loop.
    if (app.window_count() == 0) platform.quit();
  });
  if (setup_error) return *setup_error;
  return {};
}

}  // namespace quorila::shell
