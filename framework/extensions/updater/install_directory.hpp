// Which directory an update may replace: the application's own install
// directory ("bundle"), recognised by the marker file the build and the
// install step write into it, and never a directory others share.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

// Beside bin/ and libexec/: a regular file holding the application's
// identifier and one line feed.
inline constexpr std::string_view kBundleMarker = ".trellis-bundle";

// The bundle of the running `executable`: after following links, the parent
// of the bin/ that holds it, when that directory carries the marker with
// `identifier` and is none of /, /usr, /usr/local (under `system_root`),
// `home` or `home`/.local. An error otherwise: then no updater is made.
Result<std::filesystem::path> recognise_bundle(const std::filesystem::path& executable, std::string_view identifier,
                                               const std::optional<std::filesystem::path>& home,
                                               const std::filesystem::path& system_root = "/");

}  // namespace trellis
