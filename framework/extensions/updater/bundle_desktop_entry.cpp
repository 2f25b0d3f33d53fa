#include "bundle_desktop_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "core/desktop_entry.hpp"
#include "core/unique_fd.hpp"
#include "errno_message.hpp"

namespace trellis {

namespace fs = std::filesystem;

Status relocate_bundle_desktop_entry(const fs::path& tree, const fs::path& bundle, std::string_view identifier,
                                     const fs::path& executable) {
  const fs::path file = tree / "share" / "applications" / (std::string(identifier) + ".desktop");
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};  // a bundle without an entry of its own
    return fail(errno_message("cannot open", file.string(), errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_message("cannot examine", file.string(), errno));
  constexpr off_t kLimit = 64 * 1024;
  if (!S_ISREG(st.st_mode) || st.st_size > kLimit) return fail(file.string() + " is not a desktop entry");
  std::string text;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message("cannot read", file.string(), errno));
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  const std::string relocated = relocate_desktop_entry(text, bundle, executable);
  if (relocated == text) return {};
  if (::ftruncate(fd.get(), 0) != 0) return fail(errno_message("cannot rewrite", file.string(), errno));
  for (std::size_t done = 0; done < relocated.size();) {
    const ssize_t n = ::pwrite(fd.get(), relocated.data() + done, relocated.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message("cannot write", file.string(), errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace trellis
