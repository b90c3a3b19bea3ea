#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/builtin_context.h"

namespace quorila::config {
namespace {

TEST(AppConfig, IdentityAndPackageInformation) {
  auto config = make_app_config();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->product_name, "Quorila");
  EXPECT_EQ(config->version, "0.1.0");
  EXPECT_EQ(config->identifier, "com.brisen.quorila");
  EXPECT_EQ(config->build.frontend_dist, "../dist");
  EXPECT_EQ(config->bundle.icons.size(), 5u);
  EXPECT_TRUE(config->plugins.empty());
  EXPECT_FALSE(config->app.security.csp);
  EXPECT_FALSE(config->app.security.freeze_prototype);
  EXPECT_FALSE(config->app.security.isolation);
  EXPECT_TRUE(config->app.security.capabilities.empty());
  EXPECT_TRUE(config->app.security.headers.empty());
  EXPECT_FALSE(config->app.tray_icon);

  auto package = make_package_info(*config);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->name, "Quorila");
  EXPECT_EQ(package->version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(package->package_name, "quorila-desktop");
  EXPECT_EQ(package->authors, "");
  EXPECT_EQ(package->description, "");
}

TEST(AppConfig, TheOneWindowEntry) {
  auto config = make_app_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->app.windows.size(), 1u);
  const WindowEntry& e = config->app.windows.front();

  ASSERT_TRUE(e.url.is_external());
  EXPECT_EQ(e.url.external->href(), service_url_text());
  EXPECT_EQ(e.url.external->protocol(), "https:");
  EXPECT_EQ(e.url.external->pathname(), "/");

  struct Flag {
    const char* key;
    bool actual;
    bool expected;
  };
  const Flag flags[] = {
      {"create", e.create, false},
      {"dragDropEnabled", e.drag_drop_enabled, true},
      {"center", e.center, false},
      {"resizable", e.resizable, true},
      {"maximizable", e.maximizable, true},
      {"minimizable", e.minimizable, true},
      {"closable", e.closable, true},
      {"fullscreen", e.fullscreen, false},
      {"focus", e.focus, true},
      {"focusable", e.focusable, true},
      {"transparent", e.transparent, false},
      {"maximized", e.maximized, false},
      {"visible", e.visible, true},
      {"decorations", e.decorations, true},
      {"alwaysOnBottom", e.always_on_bottom, false},
      {"alwaysOnTop", e.always_on_top, false},
      {"visibleOnAllWorkspaces", e.visible_on_all_workspaces, false},
      {"contentProtected", e.content_protected, false},
      {"skipTaskbar", e.skip_taskbar, false},
      {"noRedirectionBitmap", e.no_redirection_bitmap, false},
      {"hiddenTitle", e.hidden_title, false},
      {"acceptFirstMouse", e.accept_first_mouse, false},
      {"shadow", e.shadow, true},
      {"incognito", e.incognito, false},
      {"zoomHotkeysEnabled", e.zoom_hotkeys_enabled, false},
      {"browserExtensionsEnabled", e.browser_extensions_enabled, false},
      {"browserAcceleratorKeys", e.browser_accelerator_keys, true},
      {"useHttpsScheme", e.use_https_scheme, false},
      {"javascriptDisabled", e.javascript_disabled, false},
      {"allowLinkPreview", e.allow_link_preview, true},
      {"disableInputAccessoryView", e.disable_input_accessory_view, false},
      {"limitNavigationsToAppBoundDomains", e.limit_navigations_to_app_bound_domains, false},
      {"generalAutofillEnabled", e.general_autofill_enabled, true},
  };
  for (const auto& f : flags) EXPECT_EQ(f.actual, f.expected) << f.key;

  EXPECT_EQ(e.label, "main");
  EXPECT_EQ(e.title, "Quorila");
  EXPECT_EQ(e.width, 1200.0);
  EXPECT_EQ(e.height, 800.0);
  EXPECT_EQ(e.min_width, 360.0);
  EXPECT_EQ(e.min_height, 480.0);
  EXPECT_EQ(e.on_new_window, NewWindowPolicy::Deny);
  EXPECT_EQ(e.title_bar_style, TitleBarStyle::Visible);
  EXPECT_EQ(e.scroll_bar_style, ScrollBarStyle::Default);

  // Everything optional is unset: no position, no upper size limit, no
  // overrides of the engine's own defaults.
  const std::pair<const char*, bool> unset[] = {
      {"x", e.x.has_value()},
      {"y", e.y.has_value()},
      {"maxWidth", e.max_width.has_value()},
      {"maxHeight", e.max_height.has_value()},
      {"preventOverflow", e.prevent_overflow.has_value()},
      {"userAgent", e.user_agent.has_value()},
      {"windowClassname", e.window_classname.has_value()},
      {"theme", e.theme.has_value()},
      {"trafficLightPosition", e.traffic_light_position.has_value()},
      {"tabbingIdentifier", e.tabbing_identifier.has_value()},
      {"additionalBrowserArgs", e.additional_browser_args.has_value()},
      {"windowEffects", e.window_effects.has_value()},
      {"parent", e.parent.has_value()},
      {"proxyUrl", e.proxy_url.has_value()},
      {"devtools", e.devtools.has_value()},
      {"backgroundColor", e.background_color.has_value()},
      {"backgroundThrottling", e.background_throttling.has_value()},
      {"dataDirectory", e.data_directory.has_value()},
      {"dataStoreIdentifier", e.data_store_identifier.has_value()},
      {"profileIdentifier", e.profile_identifier.has_value()},
      {"activityName", e.activity_name.has_value()},
      {"createdByActivityName", e.created_by_activity_name.has_value()},
      {"requestedBySceneIdentifier", e.requested_by_scene_identifier.has_value()},
  };
  for (const auto& [key, set] : unset) EXPECT_FALSE(set) << key;
}

// The service address is placed unescaped between apostrophes in a page
// script: the configured value must come out of the parser unchanged and
// carry nothing that could end the string.
TEST(AppConfig, ServiceUrlIsItsOwnSerialisationAndSafeToEmbed) {
  const std::string_view text = service_url_text();
  auto url = web::Url::parse(text);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), text);
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->pathname(), "/");
  for (char c : text) {
    EXPECT_TRUE(c > 0x20 && c < 0x7f && c != '\'' && c != '"' && c != '\\') << text;
  }
}

TEST(BuiltinContext, CarriesConfigurationPackageAndIcon) {
  auto context = make_builtin_context(assets::AssetStore::builtin());
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->config.identifier, "com.brisen.quorila");
  EXPECT_EQ(context->package.version.minor, 1u);
  ASSERT_TRUE(context->default_icon);
  const auto& icon = *context->default_icon;
  EXPECT_GT(icon.width, 0u);
  EXPECT_EQ(icon.rgba.size(), static_cast<std::size_t>(icon.width) * icon.height * 4);
}

TEST(WindowIconPixels, OnlyWellFormedImagesReachTheWindowSystem) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::size_t bytes;
    bool well_formed;
  };
  const std::vector<Case> cases = {
      {"2 x 3", 2, 3, 24, true},
      {"one byte short", 2, 3, 23, false},
      {"one byte over", 2, 3, 25, false},
      {"no width", 0, 3, 0, false},
      {"no height", 2, 0, 0, false},
      {"a side beyond a signed size", 0x80000000u, 1, 0, false},
      {"sides whose product wraps in 32 bits", 0x10000u, 0x10000u, 0, false},
  };
  for (const auto& c : cases) {
    const config::RgbaImage image{c.width, c.height, std::vector<std::uint8_t>(c.bytes)};
    EXPECT_EQ(image.well_formed(), c.well_formed) << c.what;
  }
  // The largest sides, with the bytes they take (too many to allocate here).
  struct Sides {
    const char* what;
    std::uint32_t width, height;
    bool fits;
  };
  const Sides sides[] = {
      {"widest", 0x7fffffffu, 1, true},
      {"tallest", 1, 0x7fffffffu, true},
      {"both sides largest", 0x7fffffffu, 0x7fffffffu, true},
      {"one wider than a signed size", 0x80000000u, 1, false},
      {"one taller than a signed size", 1, 0x80000000u, false},
  };
  for (const auto& s : sides) {
    EXPECT_EQ(config::rgba_fits(s.width, s.height, std::uint64_t{s.width} * s.height * 4), s.fits)
        << s.what;
  }
}

TEST(WindowIconPixels, AlphaFromMaskOnlyWhenEveryAlphaIsZero) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> rgba;
  };
  const Case cases[] = {
      {"all alpha zero: mask 0 -> opaque, non-zero -> transparent",
       {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0},
       {0, 0, 0, 0, 255, 255, 255, 0, 1, 0, 0, 0},
       {3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0}},
      {"only the mask's first byte counts", {1, 2, 3, 0}, {0, 9, 9, 9}, {3, 2, 1, 255}},
      {"some alpha set: the mask is ignored",
       {1, 2, 3, 0, 4, 5, 6, 128},
       {255, 255, 255, 0, 255, 255, 255, 0},
       {3, 2, 1, 0, 6, 5, 4, 128}},
  };
  for (const auto& c : cases) EXPECT_EQ(bgra_to_rgba(c.bgra, c.mask), c.rgba) << c.name;
}

}  // namespace
}  // namespace quorila::config
