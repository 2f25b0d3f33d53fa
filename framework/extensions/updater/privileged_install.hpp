// The installation with administrator rights, as the user's process starts
// it: the root-owned helper is run through a launcher such as pkexec with
// the bundle, the downloaded package file and its signature text as
// arguments (never through a shell), and does the rest itself:
//
//   HELPER install-bundle BUNDLE PACKAGE SIGNATURE
//   HELPER install-package BUNDLE PACKAGE SIGNATURE
//
// install-bundle exchanges an install directory; install-package hands a
// .deb or .rpm to the system's package manager, for a bundle that the
// package manager installed.
//
// The helper runs only when an administrator alone can change it: a helper
// that the user could have replaced would run the user's code as root.
#pragma once

#include <filesystem>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

struct PrivilegedInstall {
  // Empty when this process already runs as root: the helper is run as it is.
  std::filesystem::path launcher = "/usr/bin/pkexec";
  std::filesystem::path helper;  // empty: no privileged route
};

// The launcher that gives the helper administrator rights, or none when
// this process already has them.
std::filesystem::path default_launcher();

// Whether the route can be taken: no launcher is needed, or it is a
// program that may be run.
Status launcher_available(const PrivilegedInstall& route);

// The helper's subcommands: install an update package as the bundle, or
// install a .deb/.rpm with the package manager.
inline constexpr std::string_view kInstallBundleCommand = "install-bundle";
inline constexpr std::string_view kInstallPackageCommand = "install-package";

// Whether `helper` is a regular file of root's that nobody else may write,
// in folders that only root may change.
Status only_an_administrator_can_change(const std::filesystem::path& helper);

// Runs the helper's `command` (install-bundle by default) through the
// launcher and waits for it. Fails with "Authentication failed or was
// cancelled" when the launcher reports a dismissed or refused
// authentication.
Status install_as_administrator(const PrivilegedInstall& route, const std::filesystem::path& bundle,
                                const std::filesystem::path& package_file, std::string_view signature_base64,
                                std::string_view command = kInstallBundleCommand);

}  // namespace trellis
