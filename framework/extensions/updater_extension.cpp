// updater: the extension that hands the update engine the application's
// settings, version, platform and install directory.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>

#include "core/app_state.hpp"
#include "install_directory.hpp"
#include "trellis/extensions.hpp"
#include "trellis/updater.hpp"
#include "update_check.hpp"
#include "update_install.hpp"

namespace trellis {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "updater";
// Beside the executable's bin/: the helper that repeats the exchange with
// administrator rights.
constexpr std::string_view kSwapHelper = "libexec/trellis-update-swap";

class UpdaterExtension final : public Extension {
 public:
  std::string_view name() const override { return kName; }
  Status initialize(App&, const nlohmann::json* settings) override {
    if (settings) settings_ = *settings;
    return {};
  }
  const std::optional<nlohmann::json>& settings() const { return settings_; }

  // The one installation this process runs at a time: false when another
  // one holds it.
  bool begin_installation() { return !installing_.exchange(true); }
  void end_installation() { installing_ = false; }

 private:
  std::optional<nlohmann::json> settings_;
  std::atomic<bool> installing_ = false;
};

// Holds the installation for its scope; kept after a success, when the
// restart follows and no other installation may begin.
class InstallationClaim {
 public:
  explicit InstallationClaim(UpdaterExtension& ext) : ext_(ext) {}
  InstallationClaim(const InstallationClaim&) = delete;
  InstallationClaim& operator=(const InstallationClaim&) = delete;
  ~InstallationClaim() {
    if (!kept_) ext_.end_installation();
  }
  void keep() { kept_ = true; }

 private:
  UpdaterExtension& ext_;
  bool kept_ = false;
};

// Only the application's own, marked install directory is ever replaced:
// an executable copied into ~/.local/bin must not make ~/.local a bundle.
Result<InstalledBundle> bundle_of(const AppState& state) {
  return recognise_bundle(state.executable_at_start, state.context.config.identifier, home_folders());
}

std::optional<std::uint64_t> positive_member(const nlohmann::json& settings, const char* name) {
  auto it = settings.find(name);
  if (it == settings.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

// HTTP settings besides the defaults, compiled into a test build's
// configuration only: a trust anchor, so that its tests can serve the feed
// over HTTPS locally (verification stays on either way), and shorter
// limits, so that its tests of stalled and endless servers end quickly.
HttpOptions http_options(const nlohmann::json& settings) {
  HttpOptions http;
  if (auto it = settings.find("trustAnchorFile"); it != settings.end() && it->is_string()) {
    http.trust_anchor_file = it->get<std::string>();
  }
  if (auto s = positive_member(settings, "connectTimeoutSeconds")) http.connect_timeout = std::chrono::seconds(*s);
  if (auto s = positive_member(settings, "stallSeconds")) http.stall_window = std::chrono::seconds(*s);
  if (auto b = positive_member(settings, "maxPackageBytes")) http.max_package_bytes = *b;
  return http;
}

Result<nlohmann::json> settings_of(const AppHandle& app) {
  auto* ext = extension<UpdaterExtension>(app, kName);
  if (!ext) return fail("the updater extension is not registered");
  if (!ext->settings()) return fail("the configuration has no updater settings");
  return *ext->settings();
}

Result<InstallOutcome> install_update(const AppHandle& app, const UpdateDescriptor& descriptor,
                                      const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
                                      const std::function<void()>& on_download_finished) {
  auto* ext = extension<UpdaterExtension>(app, kName);
  if (!ext) return fail("the updater extension is not registered");
  if (!ext->begin_installation()) return InstallOutcome::AlreadyRunning;
  InstallationClaim claim(*ext);
  auto settings = settings_of(app);
  if (!settings) return fail(settings.error().message);
  auto bundle = bundle_of(app.state());
  if (!bundle) return fail(bundle.error().message);
  remove_abandoned_staging(bundle->path, std::nullopt);
  InstallSettings install;
  install.bundle = bundle->path;
  install.installer_kind = bundle->marker.installer_kind;
  install.identifier = app.state().context.config.identifier;
  // By its own name, not that of a link to it.
  std::error_code exe_ec;
  const fs::path exe = fs::canonical(app.state().executable_at_start, exe_ec);
  if (exe_ec) return fail("the running executable cannot be found: " + exe_ec.message());
  install.executable = fs::path("bin") / exe.filename();
  const fs::path helper = bundle->path / kSwapHelper;
  std::error_code ec;
  if (fs::is_regular_file(helper, ec)) install.privileged.helper = helper;
  install.privileged.launcher = default_launcher();
  if (auto s = download_and_install_update(descriptor, install, on_chunk, on_download_finished,
                                           http_options(*settings));
      !s) {
    return fail(s.error().message);
  }
  claim.keep();
  return InstallOutcome::Installed;
}

}  // namespace

UpdaterBuilder updater_builder() { return UpdaterBuilder(); }
std::unique_ptr<Extension> UpdaterBuilder::build() && { return std::make_unique<UpdaterExtension>(); }

Result<Updater> updater_builder(const AppHandle& app) {
  auto settings = settings_of(app);
  if (!settings) return fail(settings.error().message);
  if (auto read = read_updater_settings(*settings); !read) return fail(read.error().message);
  auto bundle = bundle_of(app.state());
  if (!bundle) return fail(bundle.error().message);
  // An update that could only fail after its download is not offered.
  if (needs_administrator(bundle->path, bundle->marker.installer_kind)) {
    if (auto s = launcher_available({default_launcher(), {}}); !s) {
      return fail("installing an update needs administrator rights: " + s.error().message);
    }
  }
  // What earlier installations that were cut off left behind; the
  // directories of one that is running are locked and stay.
  remove_abandoned_staging(bundle->path, std::nullopt);
  UpdateTarget target = UpdateTarget::this_build();
  target.bundle_type = bundle->marker.installer_kind;
  return Updater{app, std::move(*settings), package_info(app).version, std::move(target), std::move(bundle->path)};
}

// The tasks that call these run on the runtime's workers, where an
// escaping exception would end the process: running out of memory is the
// failure of this one check or installation.
Result<std::optional<UpdateDescriptor>> check_update(const Updater& updater) {
  try {
    return check_update(updater.settings, updater.current_version, updater.target, http_options(updater.settings));
  } catch (const std::bad_alloc&) {
    return fail("out of memory during the update check");
  }
}

Result<InstallOutcome> download_and_install_update(
    const AppHandle& app, const UpdateDescriptor& descriptor,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_download_finished) {
  try {
    return install_update(app, descriptor, on_chunk, on_download_finished);
  } catch (const std::bad_alloc&) {
    return fail("out of memory during the update");
  }
}

}  // namespace trellis
