/*
 * Copies a user-supplied package into a fresh staging directory and checks its minisign signature
 * over the very bytes that were written, so the check and any later use refer to one content. The
 * staging directory is made first and ends up owned by the result, so a failure at any later step
 * removes it when the ScopedTempDir goes out of scope.
 */
#include "staged_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/unique_fd.hpp"
#include "errno_message.hpp"
#include "fd_io.hpp"
#include "minisign_verify.hpp"

namespace trellis {
namespace {

namespace fs = std::filesystem;

Result<std::string> read_user_package(const fs::path& path, std::uint64_t max_bytes) {
  // Not a link, not a device or pipe that could block or never end.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_message("cannot open the package", path.string(), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_message("cannot examine the package", path.string(), errno));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(path.string() + " is larger than a package may be");
  // Clamps to SIZE_MAX where size_t is narrower. The bound goes to read_to_end as well, since the
  // size fstat saw is only a snapshot of a file that can still grow.
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, SIZE_MAX));
  return read_to_end(fd.get(), path, limit, path.string() + " is larger than a package may be");
}

}  // namespace

Result<StagedPackage> stage_verified_package(const fs::path& user_package, std::string_view signature_base64,
                                             std::string_view pubkey_base64, const fs::path& staging_parent,
                                             std::uint64_t max_bytes, std::string_view copy_name) {
  // Keeps the copy directly inside the staging directory: "a/b" or ".." would name a place
  // elsewhere.
  if (copy_name.empty() || copy_name.find('/') != std::string_view::npos || copy_name == "." || copy_name == "..") {
    return fail("\"" + std::string(copy_name) + "\" is not a file name");
  }
  auto staging = ScopedTempDir::create(staging_parent, kRootStagingPrefix);
  if (!staging) return fail(staging.error().message);
  auto bytes = read_user_package(user_package, max_bytes);
  if (!bytes) return fail(bytes.error().message);
  const fs::path copy = staging->path() / copy_name;
  if (auto s = write_new_file(copy, *bytes, 0600); !s) return fail(s.error().message);
  StagedPackage staged{std::move(*staging), copy, std::move(*bytes)};
  // Runs after the move into `staged`, so a bad signature destroys it and with it the copy and its
  // directory.
  if (auto s = verify_minisign(staged.view(), signature_base64, pubkey_base64); !s) return fail(s.error().message);
  return staged;
}

}  // namespace trellis
