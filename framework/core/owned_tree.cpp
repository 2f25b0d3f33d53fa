// The walk behind check_owned_tree: directory descriptors all the way down,
// so a name swapped while walking is never followed somewhere else.
#include "core/owned_tree.hpp"
#include "core/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace trellis {
namespace {

namespace fs = std::filesystem;

// Deeper than anything a web engine makes; a deeper tree is refused rather
// than walked without bound.
constexpr int kMaxDepth = 32;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

struct MultiLinked {
  fs::path first_seen;
  nlink_t links = 0;
  nlink_t seen = 0;
};

class Walk {
 public:
  Walk(fs::path root, uid_t owner) : root_(std::move(root)), owner_(owner) {
    std::error_code ec;
    canonical_root_ = fs::weakly_canonical(root_, ec);
    if (ec) canonical_root_.clear();
  }

  Status directory(int fd, const fs::path& path, int depth) {
    if (depth > kMaxDepth) return fail(path.string() + " is nested too deeply");
    // fdopendir takes over the descriptor it is given; the caller keeps its own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return errno_failure("cannot read", path);
    DirPtr dir(::fdopendir(own));
    if (!dir) {
      const int error = errno;
      ::close(own);
      return errno_failure("cannot read", path, error);
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (auto checked = this->entry(fd, name, path / name, depth); !checked) return checked;
      errno = 0;
    }
    if (errno != 0) return errno_failure("cannot read", path);
    return {};
  }

  // Every file with several names must have all of them inside the tree.
  Status links_stay_inside() const {
    for (const auto& [id, file] : multi_linked_) {
      if (file.seen < file.links) return fail(file.first_seen.string() + " is a hard link to a file outside " + root_.string());
    }
    return {};
  }

  static Status writable_directory(const struct stat& st, const fs::path& path) {
    if ((st.st_mode & S_IRWXU) != S_IRWXU) return fail(path.string() + " is not writable");
    return {};
  }

 private:
  Status entry(int parent, const std::string& name, const fs::path& path, int depth) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_failure("cannot examine", path);
    if (st.st_uid != owner_) return fail(path.string() + " belongs to another user");
    if (S_ISLNK(st.st_mode)) return link_inside(path);
    if (S_ISDIR(st.st_mode)) {
      if (auto writable = writable_directory(st, path); !writable) return writable;
      UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() < 0) return errno_failure("cannot open", path);
      return directory(fd.get(), path, depth + 1);
    }
    if (st.st_nlink > 1) {
      MultiLinked& file = multi_linked_[FileId{st.st_dev, st.st_ino}];
      if (file.seen == 0) file.first_seen = path;
      file.links = st.st_nlink;
      ++file.seen;
    }
    return {};
  }

  // A link may point anywhere inside the tree (at something that does not
  // exist yet, too), never out of it.
  Status link_inside(const fs::path& path) const {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (!ec) {
      if (target.is_relative()) target = path.parent_path() / target;
      target = fs::weakly_canonical(target.lexically_normal(), ec);
    }
    if (!ec && !canonical_root_.empty()) {
      auto [r, t] = std::mismatch(canonical_root_.begin(), canonical_root_.end(), target.begin(), target.end());
      if (r == canonical_root_.end() && t != target.end()) return {};
    }
    return fail(path.string() + " is a symbolic link leading outside " + root_.string());
  }

  static Status errno_failure(const std::string& what, const fs::path& path, int error = errno) {
    return fail(what + " " + path.string() + ": " + std::strerror(error));
  }

  fs::path root_;
  // Computed once: every symbolic link is compared with it.
  fs::path canonical_root_;  // empty when the root cannot be resolved
  uid_t owner_;
  std::map<FileId, MultiLinked> multi_linked_;
};

}  // namespace

Status check_owned_tree(int dir_fd, const fs::path& dir, uid_t owner) {
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) return fail("cannot examine " + dir.string() + ": " + std::strerror(errno));
  if (st.st_uid != owner) return fail(dir.string() + " belongs to another user");
  if (auto writable = Walk::writable_directory(st, dir); !writable) return writable;
  if (::faccessat(dir_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return fail(dir.string() + " is not writable: " + std::strerror(errno));
  }
  Walk walk(dir, owner);
  if (auto walked = walk.directory(dir_fd, dir, 0); !walked) return walked;
  return walk.links_stay_inside();
}

}  // namespace trellis
