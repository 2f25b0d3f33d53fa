#include "staged_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/unique_fd.hpp"
#include "errno_message.hpp"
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
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message("cannot read the package", path.string(), errno));
    if (n == 0) break;
    bytes.append(buf.data(), static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) return fail(path.string() + " is larger than a package may be");
  }
  return bytes;
}

Status write_copy(const fs::path& path, const std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(errno_message("cannot create", path.string(), errno));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message("cannot write", path.string(), errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<StagedPackage> stage_verified_package(const fs::path& user_package, std::string_view signature_base64,
                                             std::string_view pubkey_base64, const fs::path& staging_parent,
                                             std::uint64_t max_bytes, std::string_view copy_name) {
  if (copy_name.empty() || copy_name.find('/') != std::string_view::npos || copy_name == "." || copy_name == "..") {
    return fail("\"" + std::string(copy_name) + "\" is not a file name");
  }
  auto staging = ScopedTempDir::create(staging_parent, kRootStagingPrefix);
  if (!staging) return fail(staging.error().message);
  auto bytes = read_user_package(user_package, max_bytes);
  if (!bytes) return fail(bytes.error().message);
  const fs::path copy = staging->path() / copy_name;
  if (auto s = write_copy(copy, *bytes); !s) return fail(s.error().message);
  StagedPackage staged{std::move(*staging), copy, std::move(*bytes)};
  if (auto s = verify_minisign(staged.view(), signature_base64, pubkey_base64); !s) return fail(s.error().message);
  return staged;
}

}  // namespace trellis
