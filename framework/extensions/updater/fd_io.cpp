/*
 * Wraps read, pwrite and open with retries on EINTR, turning each failure into an errno_message
 * that names the path; write_new_file creates its file exclusively and hands the descriptor to
 * write_all_at.
 */
#include "fd_io.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/unique_fd.hpp"
#include "errno_message.hpp"

namespace trellis {

Result<std::string> read_to_end(int fd, const std::filesystem::path& path, std::size_t limit,
                                std::string_view too_large) {
  std::string bytes;
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message("cannot read", path.string(), errno));
    if (n == 0) return bytes;
    // Written as limit minus size so the sum cannot overflow; bytes.size() never exceeds limit, so
    // the subtraction never wraps. With limit 100 and 90 bytes held, a 20-byte read fails.
    if (static_cast<std::size_t>(n) > limit - bytes.size()) return fail(std::string(too_large));
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
}

Status write_all_at(int fd, const std::filesystem::path& path, std::string_view bytes, std::size_t offset) {
  // A short write only advances done, and the next pwrite continues at the matching offset.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message("cannot write", path.string(), errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return fail(errno_message("cannot create", path.string(), errno));
  return write_all_at(fd.get(), path, bytes);
}

}  // namespace trellis
