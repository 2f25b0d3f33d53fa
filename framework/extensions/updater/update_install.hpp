// The installation of an offered update: download the package, verify its
// minisign signature, unpack it beside the installed bundle and exchange
// the two. Any failure leaves the installed bundle as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bundle_swap.hpp"
#include "privileged_install.hpp"
#include "trellis/result.hpp"
#include "trellis/update_descriptor.hpp"
#include "update_http.hpp"

namespace trellis {

// Told the length of each piece received and the announced total, if any.
using DownloadChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using DownloadFinishedCallback = std::function<void()>;

struct InstallSettings {
  std::filesystem::path bundle;  // the installed bundle: the directory whose bin/ holds the executable
  // What a new bundle must be: the application's identifier, and its
  // executable relative to the bundle.
  std::string identifier;
  std::filesystem::path executable;
  // Where the temporary directories go when it is on the bundle's volume;
  // the system's temporary directory when unset.
  std::optional<std::filesystem::path> temp_dir;
  SwapSystem system = SwapSystem::real();
  PrivilegedInstall privileged;
  // The bundle marker's installer kind: "app" for an install directory,
  // whose package is unpacked and exchanged with it; "deb" or "rpm" for one
  // the system's package manager installed, which installs the package.
  std::string installer_kind = "app";
};

// Whether installing an update needs administrator rights: always for a
// package manager's install, and where this process may not replace the
// bundle.
bool needs_administrator(const std::filesystem::path& bundle, std::string_view installer_kind);

// GET with Accept "application/octet-stream"; only a 2xx status gives the
// body, as bytes ("Download request failed with status: N" otherwise).
Result<std::string> download_package(const std::string& url, const DownloadChunkCallback& on_chunk,
                                                   const HttpOptions& http = {});

// The temporary directories' parent: `preferred` (else the system's
// temporary directory) when on the bundle's volume, else the bundle's
// parent directory; an error when neither is.
Result<std::filesystem::path> temp_location_for(const std::filesystem::path& bundle,
                                                const std::optional<std::filesystem::path>& preferred);

// Removes the working directories that installations for `bundle` which
// were cut off left in its folder and in the temporary directory
// (`temp_dir`, else the system's).
void remove_abandoned_staging(const std::filesystem::path& bundle, const std::optional<std::filesystem::path>& temp_dir);

// Unpacks an already verified package next to the bundle, checks that it
// is a complete bundle of the application (check_new_bundle) and exchanges
// it with the bundle, then touches the bundle and removes the old one.
// Where this process may not replace the bundle, the package file and
// `signature` go to the privileged helper instead, which verifies, unpacks,
// checks and exchanges on its own (install_as_administrator). A .deb or
// .rpm always goes to the helper, which verifies it and has the package
// manager install it.
Status install_package(std::span<const std::uint8_t> package, std::string_view signature,
                       const InstallSettings& settings);

// The whole sequence for a descriptor from check_update: download, verify
// against descriptor.pubkey, install.
Status download_and_install_update(const UpdateDescriptor& descriptor, const InstallSettings& settings,
                                   const DownloadChunkCallback& on_chunk,
                                   const DownloadFinishedCallback& on_download_finished,
                                   const HttpOptions& http = {});

}  // namespace trellis
