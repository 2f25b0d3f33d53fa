// The updater extension's operations: make an updater from the extension's
// settings and the application's package information, check the feed, and
// download, verify and install an offered release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "trellis/app.hpp"
#include "trellis/result.hpp"
#include "trellis/semver.hpp"
#include "trellis/update_descriptor.hpp"

namespace trellis {

// Everything one check needs, taken when the updater is made.
struct Updater {
  AppHandle app;
  nlohmann::json settings;
  SemVer current_version;
  UpdateTarget target;
  std::filesystem::path bundle;  // the install directory whose bin/ holds the executable
};

// Fails when the updater cannot be made: no updater settings or no
// endpoint, the bundle of the running executable cannot be determined, or
// installing an update would need administrator rights and there is no
// way to ask for them (no pkexec). The bundle marker's installer kind is
// the target's bundle type.
Result<Updater> updater_builder(const AppHandle& app);

// Blocks while it talks to the network: never call it on the main thread.
// No value: there is no newer release.
Result<std::optional<UpdateDescriptor>> check_update(const Updater& updater);

enum class InstallOutcome {
  Installed,
  // Another installation of this process was running: this one did nothing.
  AlreadyRunning,
};

// Downloads the descriptor's package, verifies its signature with the
// configured key and installs it over the bundle. One installation runs at
// a time. Blocks; the application keeps running meanwhile.
Result<InstallOutcome> download_and_install_update(
    const AppHandle& app, const UpdateDescriptor& descriptor,
    const std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>& on_chunk,
    const std::function<void()>& on_download_finished);

}  // namespace trellis
