// Which directory an update may replace: the application's own install
// directory ("bundle"), recognised by its marker (bundle_marker.hpp), never
// a directory others share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "bundle_marker.hpp"
#include "trellis/result.hpp"

namespace trellis {

// The home folder the password database names for `uid`, if any.
std::optional<std::filesystem::path> home_of(uid_t uid);

// The home folders of the user the process runs for: $HOME when set, and
// the one the password database names.
std::vector<std::filesystem::path> home_folders();

// Whether `dir` may be replaced as the bundle of the application
// `identifier`: it is none of /, /usr, /usr/local, /opt (under
// `system_root`), a home folder of `homes` or its .local; it carries the
// marker with `identifier`; and it holds nothing beyond the marker's
// manifest. Gives the marker.
Result<BundleMarker> check_replaceable_bundle(const std::filesystem::path& dir, std::string_view identifier,
                                              const std::vector<std::filesystem::path>& homes,
                                              const std::filesystem::path& system_root = "/");

struct InstalledBundle {
  std::filesystem::path path;
  BundleMarker marker;  // its installer kind decides how updates are installed
};

// The bundle of the running `executable`: after following links, the parent
// of the bin/ that holds it, when check_replaceable_bundle accepts it. An
// error otherwise: then no updater is made.
Result<InstalledBundle> recognise_bundle(const std::filesystem::path& executable, std::string_view identifier,
                                               const std::vector<std::filesystem::path>& homes,
                                               const std::filesystem::path& system_root = "/");

// Whether the unpacked `dir` is a complete bundle of the application
// `identifier`: `executable` (relative, such as bin/sorrelkite-desktop) is
// a regular file that may be executed, and its marker names `identifier`
// and lists exactly the files and links `dir` holds. Gives the marker.
Result<BundleMarker> check_new_bundle(const std::filesystem::path& dir, std::string_view identifier,
                        const std::filesystem::path& executable);

}  // namespace trellis
