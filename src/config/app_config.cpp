/*
 * Fills the configuration record from compiled-in constants and derives the package identity from
 * it. make_app_config parses the service URL first, because the main window entry takes the parsed
 * value and a failure ends the work before a record exists. make_package_info then reads the name
 * and version back from the finished record.
 */
#include "config/app_config.h"

#include "config/build_settings.h"

namespace quorila::config {

std::string_view service_url_text() { return kServiceUrl; }

namespace {

// The main window: what differs from a window entry's defaults.
WindowEntry main_window_entry(web::Url service) {
  WindowEntry e;
  e.label = "main";
  e.create = false;  // the start-up hook creates it
  e.url.external = std::move(service);
  e.width = 1200.0;
  e.height = 800.0;
  e.min_width = 360.0;
  e.min_height = 480.0;
  e.title = "Quorila";
  e.on_new_window = NewWindowPolicy::Deny;
  return e;
}

}  // namespace

Result<AppConfig> make_app_config() {
  auto service = web::Url::parse(kServiceUrl);
  if (!service) return make_error("invalid service URL: " + service.error().message);

  AppConfig c;
  c.product_name = "Quorila";
  c.version = std::string(kProgramVersion);  // the project's one version
  c.identifier = "com.brisen.quorila";
  c.app.windows.push_back(main_window_entry(std::move(service).value()));
  c.build.frontend_dist = "../dist";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  return c;
}

Result<PackageInfo> make_package_info(const AppConfig& config) {
  // A missing version is parsed as "0.0.0", while a present but malformed one is returned as the
  // parser's error.
  auto version = parse_semver(config.version.value_or("0.0.0"));
  if (!version) return version.error();
  PackageInfo p;
  p.name = config.product_name.value_or("");
  p.version = std::move(version).value();
  p.package_name = "quorila-desktop";
  return p;
}

}  // namespace quorila::config
