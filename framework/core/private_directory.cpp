// Owner-only directories, created or tightened in place.
#include "core/private_directory.hpp"
#include "core/owned_tree.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trellis {
namespace {

// Builds "what path: reason" from the error number the caller passes in, so the errno of the
// failed call is taken at the call site.
Unexpected<Error> failure(const std::string& what, const std::filesystem::path& path, int error) {
  return fail(what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

Status make_private_directory(const std::filesystem::path& dir) {
  if (dir.empty()) return fail("no directory named");
  std::filesystem::path partial;
  // Creates each prefix of the normalised path in turn, "/a" then "/a/b" for "/a/b"; EEXIST is
  // accepted, so existing parents keep their own modes and an existing `dir` is adopted below.
  for (const auto& part : dir.lexically_normal()) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot create", partial, errno);
  }
  // The owner check, the chmod and the tree check all go through this descriptor, so they act on
  // the one directory opened here.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return failure("cannot open the directory", dir, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure("cannot examine", dir, errno);
  if (st.st_uid != ::geteuid()) return fail(dir.string() + " belongs to another user");
  // Closed to others first, so nothing more can be planted while the
  // contents are looked at.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 0700) != 0) {
    return failure("cannot make private", dir, errno);
  }
  return check_owned_tree(fd.get(), dir, ::geteuid());
}

}  // namespace trellis
