// The installation with administrator rights, as the user's process starts
// it: the root-owned helper is run through a launcher such as pkexec with
// the bundle, the downloaded package file and its signature text as
// arguments (never through a shell), and does the rest itself:
//
//   HELPER install-bundle BUNDLE PACKAGE SIGNATURE
//
// The helper runs only when an administrator alone can change it: a helper
// that the user could have replaced would run the user's code as root.
#pragma once

#include <filesystem>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

struct PrivilegedInstall {
  std::filesystem::path launcher = "/usr/bin/pkexec";
  std::filesystem::path helper;  // empty: no privileged route
};

// The helper's subcommand that installs an update package as the bundle.
inline constexpr std::string_view kInstallBundleCommand = "install-bundle";

// Whether `helper` is a regular file of root's that nobody else may write,
// in folders that only root may change.
Status only_an_administrator_can_change(const std::filesystem::path& helper);

// Runs the helper's install-bundle through the launcher and waits for it.
// Fails with "Authentication failed or was cancelled" when the launcher
// reports a dismissed or refused authentication.
Status install_as_administrator(const PrivilegedInstall& route, const std::filesystem::path& bundle,
                                const std::filesystem::path& package_file, std::string_view signature_base64);

}  // namespace trellis
