// What an application hands the framework when it is built: its
// configuration, package information, default window icon, embedded pages
// and command-permission tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/permissions.hpp"
#include "trellis/semver.hpp"

namespace trellis {

// A forward declaration is enough here, because App is only named by reference in
// AssetStore::setup.
class App;

// Identity of the application.
struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::string authors;
};

// Per-extension settings documents, keyed by the extension's name.
using ExtensionSettings = std::map<std::string, nlohmann::json>;

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> extra_headers;
  bool dangerous_options = false;
};

struct BuildSettings {
  std::string frontend_dist;
  std::optional<std::string> dev_url;
};

struct DiskImageSettings {
  int window_width = 0, window_height = 0;
  std::pair<int, int> app_position{0, 0};
  std::pair<int, int> applications_folder_position{0, 0};
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  DiskImageSettings dmg;
  std::string ios_minimum_system_version;
  int android_min_sdk = 0;
  // Left empty when no version code is set, so that this case stays apart from an explicit zero.
  std::optional<int> android_version_code;
  std::string rpm_release;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> declared_windows;
  bool tray_icon = false;
  SecuritySettings security;
  bool with_global_scripts = false;
  BuildSettings build;
  BundleSettings bundle;
  ExtensionSettings extensions;
};

// The string_view members do not own their characters, so whatever they view must outlive this
// struct.
struct PackageDetails {
  std::string name;
  // Compared with SemVer's ordering, which looks at build metadata as well, so 0.13.1 sorts before
  // 0.13.1+2.
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// A straight-alpha RGBA image, rows from the top; the bytes are not owned.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Eight-bit RGBA takes four bytes per pixel, so a 16 by 16 icon spans 1024 bytes.
  std::span<const std::uint8_t> rgba;
};

// Pages compiled into the executable.
class AssetStore {
 public:
  // Virtual, so that AppContext's unique_ptr runs the derived store's destructor when it deletes
  // the store through this base.
  virtual ~AssetStore() = default;
  virtual void setup(App& app) = 0;
  // An empty optional tells a missing path apart from an asset whose contents are empty.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  // The names and byte spans returned are views, not copies, and they own none of the data they
  // point to.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const = 0;
  virtual std::vector<std::string_view> policy_hashes(std::string_view path) const = 0;
};

enum class IsolationPattern { Plain };

struct AppContext {
  AppConfig config;
  PackageDetails package;
  Icon default_window_icon;
  std::optional<std::string> app_icon_file;
  // A unique_ptr member makes AppContext movable but not copyable.
  std::unique_ptr<AssetStore> assets;
  IsolationPattern pattern = IsolationPattern::Plain;
  // These are the tables that check_command reads before the bridge runs anything a page sends.
  PermissionTables permissions;
  std::vector<std::string> global_scripts;
};

}  // namespace trellis
