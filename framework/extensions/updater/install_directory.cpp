#include "install_directory.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace trellis {
namespace {

namespace fs = std::filesystem;

// A marker is a few dozen bytes; a larger file is not one.
constexpr std::size_t kMarkerLimit = 4096;

Result<std::string> read_marker(const fs::path& dir) {
  const fs::path marker = dir / kBundleMarker;
  UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(dir.string() + " carries no readable " + std::string(kBundleMarker) + ": " +
                                std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMarkerLimit) {
    return fail(marker.string() + " is not a bundle marker");
  }
  std::string text;
  std::array<char, 512> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read " + marker.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
    if (text.size() > kMarkerLimit) return fail(marker.string() + " is not a bundle marker");
  }
  return text;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

bool is_shared_prefix(const fs::path& dir, const std::optional<fs::path>& home, const fs::path& root) {
  for (const char* shared : {"", "usr", "usr/local"}) {
    if (dir == resolved(*shared ? root / shared : root)) return true;
  }
  if (home && !home->empty()) {
    const fs::path h = resolved(*home);
    if (dir == h || dir == resolved(h / ".local")) return true;
  }
  return false;
}

}  // namespace

Result<fs::path> recognise_bundle(const fs::path& executable, std::string_view identifier,
                                  const std::optional<fs::path>& home, const fs::path& system_root) {
  if (executable.empty() || !executable.is_absolute()) {
    return fail("the running executable's path cannot be determined");
  }
  std::error_code ec;
  const fs::path exe = fs::canonical(executable, ec);
  if (ec) return fail("the running executable " + executable.string() + " cannot be found: " + ec.message());
  const fs::path bin = exe.parent_path();
  if (bin.filename() != "bin") {
    return fail("the running executable " + exe.string() + " does not lie in the bin/ of an install directory");
  }
  const fs::path bundle = bin.parent_path();
  if (is_shared_prefix(bundle, home, system_root)) {
    return fail(bundle.string() + " is shared with other software and is never replaced by an update");
  }
  auto marker = read_marker(bundle);
  if (!marker) return fail(marker.error().message);
  if (*marker != std::string(identifier) + "\n") {
    return fail(bundle.string() + " is the install directory of another application");
  }
  return bundle;
}

}  // namespace trellis
