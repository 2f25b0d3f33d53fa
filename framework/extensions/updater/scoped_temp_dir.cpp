/*
 * Creates working directories with mkdtemp and keeps each one open and flock-locked for as long as
 * its ScopedTempDir lives. release() removes the tree and then drops the lock. A later run's
 * remove_abandoned_temp_dirs tries the same lock without blocking, so it removes only directories
 * whose holder is gone; both paths delete through remove_directory_tree.
 */
#include "scoped_temp_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/unique_fd.hpp"
#include "errno_message.hpp"

namespace trellis {

namespace fs = std::filesystem;

void remove_directory_tree(const fs::path& p) {
  std::error_code ec;
  // remove_all fails on a directory without owner write or search permission. The fallback then
  // gives owner rwx to each real directory, skipping links so nothing outside is touched, and
  // tries once more, ignoring the result.
  if (fs::remove_all(p, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(p, ec);
}

Result<ScopedTempDir> ScopedTempDir::create(const fs::path& parent, std::string_view prefix) {
  std::string templ = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(templ.data())) {
    return fail(errno_message("cannot create a temporary directory in", parent.string(), errno));
  }
  const int lock = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close and rmdir can overwrite it; the empty directory is removed, so a
    // failed create leaves nothing behind.
    const int saved = errno;
    if (lock >= 0) ::close(lock);
    ::rmdir(templ.c_str());
    return fail(errno_message("cannot lock the temporary directory", templ, saved));
  }
  return ScopedTempDir(fs::path(templ), lock);
}

void ScopedTempDir::release() {
  // The tree goes before the lock is closed, so no other run finds it unlocked while it is still
  // being removed.
  if (!path_.empty()) remove_directory_tree(path_);
  if (lock_ >= 0) ::close(lock_);
  path_.clear();
  lock_ = -1;
}

fs::path ScopedTempDir::leave_in_place() {
  fs::path p = std::move(path_);
  // A moved-from path need not be empty. Clearing it makes release only close the lock; from then
  // on a matching name lets remove_abandoned_temp_dirs remove the directory like any abandoned
  // one.
  path_.clear();
  release();
  return p;
}

ScopedTempDir::ScopedTempDir(ScopedTempDir&& other) noexcept : path_(std::move(other.path_)), lock_(other.lock_) {
  other.path_.clear();
  other.lock_ = -1;
}

ScopedTempDir& ScopedTempDir::operator=(ScopedTempDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    lock_ = other.lock_;
    other.path_.clear();
    other.lock_ = -1;
  }
  return *this;
}

ScopedTempDir::~ScopedTempDir() { release(); }

void remove_abandoned_temp_dirs(const fs::path& folder, std::initializer_list<std::string_view> prefixes) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool ours = false;
    for (std::string_view prefix : prefixes) ours = ours || name.starts_with(prefix);
    if (!ours) continue;
    // Links and non-directories fail to open and are skipped; this descriptor holds the lock
    // throughout the removal.
    UniqueFd dir(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Held by a run that is still going: not abandoned.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_directory_tree(it->path());
  }
}

}  // namespace trellis
