// The configuration compiled into the shell: identity, application,
// build and packaging settings, and the extensions' settings documents.
// Values that differ between builds come from build-time settings.
#include "app_config.hpp"

#include <string_view>

namespace sorrelkite {

trellis::AppIdentity app_identity() {
  return {
      .product_name = "Sorrelkite",
      .version = SORRELKITE_VERSION,
      .identifier = SORRELKITE_APP_IDENTIFIER,
      .description = "Sorrelkite for Mac and Windows",
      .package_name = SORRELKITE_PACKAGE_NAME,
      .authors = "",
  };
}

trellis::AppConfig build_app_config() {
  auto identity = app_identity();
  trellis::AppConfig config;
  config.product_name = identity.product_name;
  config.version = identity.version;
  config.identifier = identity.identifier;

  // Application settings: no declared window, no tray icon, no content
  // security policy, no prototype freezing, no asset protocol, no
  // capability, no extra headers, nothing dangerous, no global scripts.
  config.declared_windows = {};
  config.tray_icon = false;
  config.security = trellis::SecuritySettings{};
  config.with_global_scripts = false;

  config.build.frontend_dist = "../shell";
  config.build.dev_url = std::nullopt;

  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.macos_minimum_system_version = "10.13";
  config.bundle.dmg = {660, 400, {180, 170}, {480, 170}};
  config.bundle.ios_minimum_system_version = "15.0";
  config.bundle.android_min_sdk = 24;
  config.bundle.android_version_code = std::nullopt;
  config.bundle.rpm_release = "1";

  trellis::ExtensionSettings extensions;
  nlohmann::json deep_link = {{"desktop", {{"schemes", nlohmann::json::array({"sorrelkite-desktop"})}}}};
  extensions.emplace("deep-link", std::move(deep_link));
  nlohmann::json updater = {
      {"endpoints", nlohmann::json::array({SORRELKITE_UPDATE_ENDPOINT})},
      {"pubkey", SORRELKITE_UPDATE_PUBKEY},
      {"windows", {{"installMode", "passive"}}},
  };
  // Set only in test builds, whose update server has a certificate of
  // their own making; release builds trust the system's store alone.
  if (constexpr std::string_view trust_anchor = SORRELKITE_UPDATE_TRUST_ANCHOR; !trust_anchor.empty()) {
    updater["trustAnchorFile"] = std::string(trust_anchor);
  }
  if constexpr (SORRELKITE_UPDATE_TEST_LIMIT_SECONDS > 0) {
    updater["connectTimeoutSeconds"] = SORRELKITE_UPDATE_TEST_LIMIT_SECONDS;
    updater["stallSeconds"] = SORRELKITE_UPDATE_TEST_LIMIT_SECONDS;
  }
  extensions.emplace("updater", std::move(updater));
  config.extensions = std::move(extensions);
  return config;
}

}  // namespace sorrelkite
