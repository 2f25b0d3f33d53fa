// The privileged half of an update, started through pkexec when the user
// may not replace the installed bundle:
//
//   trellis-update-swap install-bundle BUNDLE PACKAGE SIGNATURE
//   trellis-update-swap install-package BUNDLE PACKAGE SIGNATURE
//
// Everything it is given comes from the user's process and is checked here
// before it is used: BUNDLE must be this application's bundle, PACKAGE is
// copied into a staging directory only root may enter (beside the bundle,
// on its file system) and verified there with the key compiled into this
// program, and only that copy is used. install-bundle unpacks and checks
// it, and exchanges it with the bundle only when its marker names a newer
// release than the bundle's: an older release stays signed after a later
// one fixed its faults. install-package, for a bundle that the system's
// package manager installed (its marker says "deb" or "rpm"), checks that
// the copy is this application's package of that kind and has the package
// manager install it (which refuses older versions itself). Arguments arrive as arguments, never
// through a shell.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bundle_desktop_entry.hpp"
#include "bundle_swap.hpp"
#include "bundle_version.hpp"
#include "errno_message.hpp"
#include "install_directory.hpp"
#include "package_unpack.hpp"
#include "privileged_install.hpp"
#include "scoped_temp_dir.hpp"
#include "staged_package.hpp"
#include "system_package.hpp"
#include "tree_ownership.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPublicKey = TRELLIS_HELPER_PUBKEY;
constexpr std::string_view kIdentifier = TRELLIS_HELPER_IDENTIFIER;
constexpr std::string_view kExecutable = TRELLIS_HELPER_EXECUTABLE;
constexpr std::string_view kPackageName = TRELLIS_HELPER_PACKAGE_NAME;

int refuse(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// The user pkexec acts for, when it says.
std::optional<uid_t> asking_user() {
  const char* uid = ::getenv("PKEXEC_UID");
  if (!uid || !*uid) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(uid, &end, 10);
  if (!end || *end != '\0') return std::nullopt;
  return static_cast<uid_t>(value);
}

// The homes of root and of the user pkexec acts for: neither they nor
// their .local is ever a bundle.
std::vector<fs::path> homes() {
  std::vector<fs::path> out = trellis::home_folders();
  if (const auto uid = asking_user()) {
    if (auto home = trellis::home_of(*uid)) out.push_back(std::move(*home));
  }
  return out;
}

// Only the bundle's owner may change what it holds, and that owner is not
// the user asking: otherwise a marker that user (or anyone, in a folder
// such as /var/tmp) put there would make the folder a bundle to replace.
trellis::Status only_its_owner_changes(const fs::path& bundle) {
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0) return trellis::fail(trellis::errno_message("cannot examine", bundle.string(), errno));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return trellis::fail(bundle.string() + " may be changed by others than its owner");
  if (const auto uid = asking_user(); uid && st.st_uid == *uid) {
    return trellis::fail(bundle.string() + " belongs to the user asking for the update");
  }
  return {};
}

// The bundle by a path without links: what is checked is what is exchanged.
trellis::Status plain_bundle_path(const fs::path& bundle) {
  if (!bundle.is_absolute()) return trellis::fail(bundle.string() + " is not an absolute path");
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0) return trellis::fail(trellis::errno_message("cannot examine", bundle.string(), errno));
  if (!S_ISDIR(st.st_mode)) return trellis::fail(bundle.string() + " is not a directory");
  std::error_code ec;
  if (fs::canonical(bundle, ec) != bundle || ec) return trellis::fail(bundle.string() + " is not the bundle's own path");
  return {};
}

// Whether `bundle` is this application's bundle that root may replace for
// the user asking. Gives its marker.
trellis::Result<trellis::BundleMarker> checked_bundle(const fs::path& bundle) {
  if (auto s = plain_bundle_path(bundle); !s) return trellis::fail(s.error().message);
  if (auto s = only_its_owner_changes(bundle); !s) return trellis::fail(s.error().message);
  // Everything above the bundle must be root's: the staging directory and
  // the exchange happen there.
  if (auto s = trellis::only_root_can_replace(bundle); !s) return trellis::fail(s.error().message);
  return trellis::check_replaceable_bundle(bundle, kIdentifier, homes());
}

// The verified copy of `package`, as `copy_name` in a staging directory
// beside the bundle.
trellis::Result<trellis::StagedPackage> stage_beside(const fs::path& bundle, const fs::path& package,
                                                     std::string_view signature,
                                                     std::string_view copy_name = "package") {
  // Staging directories of earlier runs that were cut off.
  trellis::remove_abandoned_temp_dirs(bundle.parent_path(), {trellis::kRootStagingPrefix});
  return trellis::stage_verified_package(package, signature, kPublicKey, bundle.parent_path(),
                                         TRELLIS_UPDATE_MAX_PACKAGE_BYTES, copy_name);
}

int install_bundle(const fs::path& bundle, const fs::path& package, std::string_view signature) {
  auto installed = checked_bundle(bundle);
  if (!installed) return refuse(installed.error().message);
  auto staged = stage_beside(bundle, package, signature);
  if (!staged) return refuse(staged.error().message);
  const fs::path new_tree = staged->staging.path() / "bundle";
  if (::mkdir(new_tree.c_str(), 0755) != 0) {
    return refuse(trellis::errno_message("cannot create", new_tree.string(), errno));
  }
  if (auto s = trellis::unpack_package(staged->view(), new_tree); !s) return refuse(s.error().message);
  // The staging directory is root's alone: the marker stays as checked.
  auto incoming = trellis::check_new_bundle(new_tree, kIdentifier, kExecutable);
  if (!incoming) return refuse(incoming.error().message);
  if (auto s = trellis::check_newer_bundle(*installed, *incoming); !s) return refuse(s.error().message);
  if (auto s = trellis::relocate_bundle_desktop_entry(new_tree, bundle, kIdentifier, kExecutable); !s) {
    return refuse(s.error().message);
  }
  // The bundle keeps its owner, and nobody but the owner may write to it.
  if (auto adopted = trellis::adopt_bundle_ownership(new_tree, bundle); !adopted) {
    return refuse(adopted.error().message);
  }
  if (auto s = trellis::swap_and_remove_old(new_tree, bundle, trellis::SwapSystem::real()); !s) {
    return refuse(s.error().message);
  }
  // Like touch(1), for whoever watches the bundle.
  (void)::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  return 0;
}

int install_system_package(const fs::path& bundle, const fs::path& package, std::string_view signature) {
  auto marker = checked_bundle(bundle);
  if (!marker) return refuse(marker.error().message);
  auto format = trellis::package_format_of_kind(marker->installer_kind);
  if (!format) return refuse(bundle.string() + " was not installed by a package manager");

  // The package managers know a package file by its extension.
  auto staged =
      stage_beside(bundle, package, signature, "package" + std::string(trellis::package_file_extension(*format)));
  if (!staged) return refuse(staged.error().message);

  // Signed is not enough: it must be this application's package, of the
  // kind that installed the bundle.
  auto query = trellis::package_name_command(*format, staged->package, trellis::tool_present);
  if (!query) return refuse(query.error().message);
  std::string name;
  if (auto s = trellis::run_tool_command(*query, &name); !s) {
    return refuse("the package cannot be read as a " + marker->installer_kind + " package: " + s.error().message);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  if (name != kPackageName) return refuse("the package is \"" + name + "\", not " + std::string(kPackageName));

  auto install = trellis::package_install_command(*format, staged->package, trellis::tool_present);
  if (!install) return refuse(install.error().message);
  if (auto s = trellis::run_tool_command(*install); !s) return refuse("the package was not installed: " + s.error().message);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  if (args.size() == 5 && args[1] == trellis::kInstallBundleCommand) {
    return install_bundle(fs::path(args[2]), fs::path(args[3]), args[4]);
  }
  if (args.size() == 5 && args[1] == trellis::kInstallPackageCommand) {
    return install_system_package(fs::path(args[2]), fs::path(args[3]), args[4]);
  }
  std::fprintf(stderr, "usage: %s install-bundle|install-package BUNDLE PACKAGE SIGNATURE\n",
               argc > 0 ? argv[0] : "update-helper");
  return 2;
}
