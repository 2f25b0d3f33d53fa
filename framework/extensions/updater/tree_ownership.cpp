#include "tree_ownership.hpp"
#include "core/unique_fd.hpp"
#include "errno_message.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace trellis {
namespace {

namespace fs = std::filesystem;

// Deeper than any real bundle; stops a crafted tree from using up the
// descriptors of a process that runs as root.
constexpr int kMaxDepth = 64;
// No set-id or sticky bits, and nobody but the owner may write.
constexpr mode_t kKeptBits = 0755;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct Owner {
  uid_t uid;
  gid_t gid;
  dev_t device;
  // False for the first walk, which only looks: a tree that is refused is
  // left as the user made it, for the user to remove.
  bool apply;
};

// For a call that has just failed and set errno.
auto errno_failure(const std::string& what, const std::string& path) {
  return fail(errno_message("cannot " + what, path, errno));
}

// The descriptor must still be the entry that was looked at: nobody may
// have put something else under that name in between.
bool same_file(int fd, const struct stat& seen) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
}

Status adopt_open(int fd, const struct stat& st, const Owner& owner, const std::string& path) {
  if (!owner.apply) return {};
  if (::fchown(fd, owner.uid, owner.gid) != 0) return errno_failure("change the owner of", path);
  // After the owner: chown may clear bits that chmod would otherwise set.
  if (::fchmod(fd, st.st_mode & kKeptBits & ~(S_IWGRP | S_IWOTH)) != 0) {
    return errno_failure("change the permissions of", path);
  }
  return {};
}

Status adopt_directory(int dir, const struct stat& dir_st, const Owner& owner, const std::string& path, int depth) {
  if (depth > kMaxDepth) return fail(path + " lies too deep for a bundle");
  // The directory first: once it is not the user's, nobody else can put
  // other entries in it while its entries are walked.
  if (auto s = adopt_open(dir, dir_st, owner, path); !s) return s;

  const int listing = ::dup(dir);
  if (listing < 0) return errno_failure("read", path);
  std::unique_ptr<DIR, DirCloser> entries(::fdopendir(listing));
  if (!entries) {
    const int saved = errno;
    ::close(listing);
    return fail(errno_message("cannot read", path, saved));
  }
  // The duplicate shares the read position with `dir`, which an earlier
  // walk has left at the end.
  ::rewinddir(entries.get());
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(entries.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) return errno_failure("read", path);

  for (const std::string& name : names) {
    const std::string child = path + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_failure("examine", child);
    if (st.st_dev != owner.device) return fail(child + " lies on another file system");
    if (S_ISLNK(st.st_mode)) {
      // The link itself, never what it points to.
      if (owner.apply && ::fchownat(dir, name.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno_failure("change the owner of", child);
      }
    } else if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) return errno_failure("open", child);
      if (!same_file(sub.get(), st)) return fail(child + " was replaced while it was being examined");
      if (auto s = adopt_directory(sub.get(), st, owner, child, depth + 1); !s) return s;
    } else if (S_ISREG(st.st_mode)) {
      // A second name could lie outside the tree: changing this file would
      // change that one too.
      if (st.st_nlink > 1) return fail(child + " has more than one name");
      UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (file.get() < 0) return errno_failure("open", child);
      if (!same_file(file.get(), st)) return fail(child + " was replaced while it was being examined");
      if (auto s = adopt_open(file.get(), st, owner, child); !s) return s;
    } else {
      return fail(child + " is not a directory, regular file or symbolic link");
    }
  }
  return {};
}

}  // namespace

Result<AdoptedTree> adopt_bundle_ownership(const fs::path& new_tree, const fs::path& bundle) {
  struct stat bundle_st {};
  if (::lstat(bundle.c_str(), &bundle_st) != 0) return errno_failure("examine", bundle.string());
  if (!S_ISDIR(bundle_st.st_mode)) return fail(bundle.string() + " is not a directory");

  UniqueFd top(::open(new_tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top.get() < 0) return errno_failure("open the directory", new_tree.string());
  struct stat st {};
  if (::fstat(top.get(), &st) != 0) return errno_failure("examine", new_tree.string());
  for (bool apply : {false, true}) {
    const Owner owner{bundle_st.st_uid, bundle_st.st_gid, st.st_dev, apply};
    if (auto s = adopt_directory(top.get(), st, owner, new_tree.string(), 0); !s) return fail(s.error().message);
  }
  return AdoptedTree{st.st_dev, st.st_ino};
}

Status only_root_can_replace(const fs::path& path) {
  if (!path.is_absolute()) return fail(path.string() + " is not an absolute path");
  for (fs::path dir = path.parent_path();; dir = dir.parent_path()) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return errno_failure("inspect", dir.string());
    const bool others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (others_may_write && (st.st_mode & S_ISVTX) == 0)) {
      return fail(dir.string() + " is not a folder that only an administrator may change");
    }
    if (dir == dir.parent_path()) return {};
  }
}

bool is_adopted_tree(const fs::path& path, const AdoptedTree& tree) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == tree.device &&
         st.st_ino == tree.inode;
}

}  // namespace trellis
