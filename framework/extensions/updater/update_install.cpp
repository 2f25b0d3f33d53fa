// Download, verification and installation of an update package.
#include "update_install.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "bundle_desktop_entry.hpp"
#include "core/unique_fd.hpp"
#include "errno_message.hpp"
#include "fd_io.hpp"
#include "install_directory.hpp"
#include "minisign_verify.hpp"
#include "package_unpack.hpp"
#include "system_package.hpp"
#include "update_check.hpp"

namespace trellis {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeepPrefix = "trellis_update_current_app";
constexpr std::string_view kReceivePrefix = "trellis_update_updated_app";
constexpr std::string_view kPackagePrefix = "trellis_update_package";

// The device of `p`, or the errno of the failed stat.
struct Device {
  dev_t id = 0;
  int error = 0;
};
Device device_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {0, errno};
  return {st.st_dev, 0};
}

// Whether this process may move the bundle away and put another in its
// place, as far as permissions tell.
bool may_replace_itself(const fs::path& bundle) {
  return ::faccessat(AT_FDCWD, bundle.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
         ::faccessat(AT_FDCWD, bundle.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The helper takes the package as a file; it copies it before it trusts
// it, so any folder of the user's will do, on any file system.
Status install_with_helper(std::span<const std::uint8_t> package, std::string_view signature, const fs::path& bundle,
                           const InstallSettings& settings, std::string_view command = kInstallBundleCommand,
                           std::string_view file_name = "package.tar.gz") {
  std::error_code ec;
  const fs::path tmp = settings.temp_dir ? *settings.temp_dir : fs::temp_directory_path(ec);
  if (ec) return fail("no temporary directory for the package: " + ec.message());
  auto dir = ScopedTempDir::create(tmp, kPackagePrefix);
  if (!dir) return fail(dir.error().message);
  const fs::path file = dir->path() / file_name;
  if (auto s = write_new_file(file, {reinterpret_cast<const char*>(package.data()), package.size()}, 0644); !s) {
    return s;
  }
  return install_as_administrator(settings.privileged, bundle, file, signature, command);
}

bool is_package_manager_kind(std::string_view kind) { return package_format_of_kind(kind).has_value(); }

}  // namespace

bool needs_administrator(const fs::path& bundle, std::string_view installer_kind) {
  return is_package_manager_kind(installer_kind) || !may_replace_itself(bundle);
}

void remove_abandoned_staging(const fs::path& bundle, const std::optional<fs::path>& temp_dir) {
  std::error_code ec;
  const fs::path tmp = temp_dir ? *temp_dir : fs::temp_directory_path(ec);
  if (!ec) remove_abandoned_temp_dirs(tmp, {kKeepPrefix, kReceivePrefix, kPackagePrefix});
  remove_abandoned_temp_dirs(bundle.parent_path(), {kKeepPrefix, kReceivePrefix, kPackagePrefix});
}

Result<std::string> download_package(const std::string& url, const DownloadChunkCallback& on_chunk,
                                     const HttpOptions& http) {
  HttpRequest request{url,
                      {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kUpdaterUserAgent)}},
                      http.max_package_bytes};
  auto response = http_get(request, http);
  if (!response) return fail("download failed: " + response.error().message);
  if (response->status < 200 || response->status > 299) {
    return fail("Download request failed with status: " + std::to_string(response->status));
  }
  // The HTTP client hands over the body whole, so progress is one report.
  if (on_chunk) on_chunk(response->body.size(), std::nullopt);
  return std::move(response->body);
}

Result<fs::path> temp_location_for(const fs::path& bundle, const std::optional<fs::path>& preferred) {
  const Device bundle_dev = device_of(bundle);
  if (bundle_dev.error) return fail(errno_message("the installed bundle cannot be found", bundle.string(), bundle_dev.error));
  std::error_code ec;
  const fs::path tmp = preferred ? *preferred : fs::temp_directory_path(ec);
  const auto on_bundle_volume = [&](const fs::path& p) {
    const Device d = device_of(p);
    return d.error == 0 && d.id == bundle_dev.id;
  };
  if (!ec && !tmp.empty() && on_bundle_volume(tmp)) return tmp;
  const fs::path parent = bundle.parent_path();
  if (on_bundle_volume(parent)) return parent;
  return fail("no temporary location on the volume of " + bundle.string());
}

Status install_package(std::span<const std::uint8_t> package, std::string_view signature,
                       const InstallSettings& settings) {
  std::error_code ec;
  const fs::path bundle = fs::absolute(settings.bundle, ec).lexically_normal();
  if (ec) return fail("the installed bundle's path cannot be made absolute: " + ec.message());
  // dpkg and rpm keep a record of every file they installed: only they may
  // change them.
  if (is_package_manager_kind(settings.installer_kind)) {
    return install_with_helper(package, signature, bundle, settings, kInstallPackageCommand,
                               "package." + settings.installer_kind);
  }
  if (settings.installer_kind != "app") return fail("unknown installer kind \"" + settings.installer_kind + "\"");
  if (!may_replace_itself(bundle)) return install_with_helper(package, signature, bundle, settings);

  auto location = temp_location_for(bundle, settings.temp_dir);
  if (!location) return fail(location.error().message);
  // Declared first so it is removed last: after the exchange the old bundle
  // lies in one of the two.
  auto keep = ScopedTempDir::create(*location, kKeepPrefix);
  if (!keep) return fail(keep.error().message);
  auto receive = ScopedTempDir::create(*location, kReceivePrefix);
  if (!receive) return fail(receive.error().message);

  if (auto s = unpack_package(package, receive->path()); !s) return s;
  if (auto s = check_new_bundle(receive->path(), settings.identifier, settings.executable); !s) {
    return fail(s.error().message);
  }
  if (auto s = relocate_bundle_desktop_entry(receive->path(), bundle, settings.identifier, settings.executable); !s) {
    return s;
  }
  if (::chmod(receive->path().c_str(), 0755) != 0) {
    return fail(errno_message("cannot set the new bundle's permissions", receive->path().string(), errno));
  }
  auto swapped = swap_bundle(receive->path(), bundle, *keep, settings.system);
  if (!swapped) return fail(swapped.error().message);
  if (*swapped == SwapOutcome::NeedsAdministrator) return install_with_helper(package, signature, bundle, settings);
  // Like touch(1): tells whoever watches the bundle that it changed. A
  // bundle only an administrator may write to cannot be touched; that is fine.
  (void)::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  return {};
}

Status download_and_install_update(const UpdateDescriptor& descriptor, const InstallSettings& settings,
                                   const DownloadChunkCallback& on_chunk,
                                   const DownloadFinishedCallback& on_download_finished, const HttpOptions& http) {
  auto body = download_package(descriptor.download_url, on_chunk, http);
  if (!body) return fail(body.error().message);
  if (on_download_finished) on_download_finished();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
  if (auto s = verify_minisign(bytes, descriptor.signature, descriptor.pubkey); !s) return s;
  return install_package(bytes, descriptor.signature, settings);
}

}  // namespace trellis
