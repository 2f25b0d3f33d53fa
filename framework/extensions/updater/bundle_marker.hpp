// The marker by which an install directory ("bundle") is known as the
// application's own: a small text file at its top naming the application,
// the kind of installer that made the directory, the application's version,
// and every file and link the directory holds. Whoever makes a bundle
// writes it (the build, the install step, the packages and the update
// packages).
//
//   identifier=example.sorrelkite.desktop
//   kind=app
//   version=0.13.1
//   entry=bin/sorrelkite-desktop
//   entry=libexec/trellis-update-swap
//   ...
//
// The version line is missing in markers written before it was recorded.
// Directories are not listed: a directory belongs to the bundle when it
// leads to a listed entry. The marker itself is never listed.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

inline constexpr std::string_view kBundleMarker = ".trellis-bundle";

// The installer kinds: "app" for a bundle made by the build, by
// `cmake --install` or from an update package; "deb" and "rpm" for one
// that the system's package manager installed.
inline constexpr std::string_view kInstallerKinds[] = {"app", "deb", "rpm"};

struct BundleMarker {
  std::string identifier;
  std::string installer_kind;
  std::string version;  // a semantic version, or empty when the marker names none
  std::set<std::string> entries;  // relative paths, "/"-separated
};

// Fails on anything but the form above: unknown lines or kinds, a version
// that is not a semantic version, a path that
// is absolute, holds "." or ".." or empty components, names the marker, or
// is listed twice.
Result<BundleMarker> parse_bundle_marker(std::string_view text);
std::string format_bundle_marker(const BundleMarker& marker);

// The marker of `dir`, read without following a link.
Result<BundleMarker> read_bundle_marker(const std::filesystem::path& dir);

enum class ManifestMatch {
  NothingBeyond,  // every file, link and directory of `dir` belongs to the manifest
  Exact,          // and every listed entry is there, as a file or a link
};

// Walks `dir` without following links and stops at the first entry that
// does not belong to the bundle, so that a shared prefix is told at once.
Status check_manifest(const std::filesystem::path& dir, const BundleMarker& marker, ManifestMatch match);

}  // namespace trellis
