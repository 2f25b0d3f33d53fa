/*
 * Relocates a bundle's own desktop entry in place: the file is opened without following a symbolic
 * link, must be a regular file of at most 64 KiB, and is rewritten through the same descriptor
 * only when relocate_desktop_entry changes its text. A tree without the entry is left as it is.
 */
#include "bundle_desktop_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/desktop_entry.hpp"
#include "core/unique_fd.hpp"
#include "errno_message.hpp"
#include "fd_io.hpp"

namespace trellis {

namespace fs = std::filesystem;

Status relocate_bundle_desktop_entry(const fs::path& tree, const fs::path& bundle, std::string_view identifier,
                                     const fs::path& executable) {
  const fs::path file = tree / "share" / "applications" / (std::string(identifier) + ".desktop");
  // O_NONBLOCK keeps a FIFO in the entry's place from blocking the open; a symbolic link there
  // fails with an error other than ENOENT and is reported.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};  // a bundle without an entry of its own
    return fail(errno_message("cannot open", file.string(), errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_message("cannot examine", file.string(), errno));
  constexpr off_t kLimit = 64 * 1024;
  if (!S_ISREG(st.st_mode) || st.st_size > kLimit) return fail(file.string() + " is not a desktop entry");
  auto text = read_to_end(fd.get(), file, static_cast<std::size_t>(kLimit), file.string() + " is not a desktop entry");
  if (!text) return fail(text.error().message);
  const std::string relocated = relocate_desktop_entry(*text, bundle, executable);
  if (relocated == *text) return {};
  // Truncated first, so a shorter text leaves no tail of the old one.
  if (::ftruncate(fd.get(), 0) != 0) return fail(errno_message("cannot rewrite", file.string(), errno));
  return write_all_at(fd.get(), file, relocated);
}

}  // namespace trellis
