// The bundle exchange: renameat2 with RENAME_EXCHANGE, the three-move
// fallback, and the privileged repeat through a launcher such as pkexec.
#include "bundle_swap.hpp"
#include "errno_message.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace trellis {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMoveFailed = "Failed to move the new app into place";
constexpr const char* kAuthFailed = "Authentication failed or was cancelled";

bool permission_error(int e) { return e == EACCES || e == EPERM; }

// An old bundle may hold read-only directories, which would stop a plain
// recursive removal half-way.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  if (fs::remove_all(p, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(p, ec);
}

struct MoveOutcome {
  int error = 0;          // errno of the move that failed, 0 on success
  bool restored = true;   // the old bundle is back at the bundle path
};

// Bundle aside, new tree in, and on failure the old bundle back.
MoveOutcome three_moves(const fs::path& new_tree, const fs::path& bundle, const fs::path& kept,
                        const SwapSystem& sys) {
  if (int e = sys.rename(bundle, kept); e != 0) return {e, true};
  if (int e = sys.rename(new_tree, bundle); e != 0) {
    return {e, sys.rename(kept, bundle) == 0};
  }
  return {};
}

// When the old bundle could not be put back, its only copy sits in a
// directory that is about to be removed: move it beside that directory.
fs::path rescue_old_bundle(const fs::path& keep_dir, const SwapSystem& sys) {
  const fs::path kept = keep_dir / "current_app";
  const fs::path rescued = keep_dir.parent_path() / (keep_dir.filename().string() + "_old_bundle");
  return sys.rename(kept, rescued) == 0 ? rescued : kept;
}

Status run_privileged(const fs::path& new_tree, const fs::path& bundle, const PrivilegedSwap& priv) {
  if (priv.helper.empty()) return fail(std::string(kMoveFailed) + ": permission denied");
  const std::string launcher = priv.launcher.string();
  const std::string helper = priv.helper.string();
  const std::string from = new_tree.string();
  const std::string to = bundle.string();
  std::vector<char*> argv{const_cast<char*>(launcher.c_str()), const_cast<char*>(helper.c_str()),
                          const_cast<char*>(from.c_str()), const_cast<char*>(to.c_str()), nullptr};
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), environ); e != 0) {
    return fail(std::string(kMoveFailed) + ": " + errno_message("cannot start", launcher, e));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string(kMoveFailed) + ": " + errno_message("lost the privileged helper", helper, errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // pkexec's own codes: 126 the request was dismissed, 127 not authorised.
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) return fail(kAuthFailed);
  return fail(kMoveFailed);
}

}  // namespace

Result<ScopedTempDir> ScopedTempDir::create(const fs::path& parent, std::string_view prefix) {
  std::string templ = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(templ.data())) {
    return fail(errno_message("cannot create a temporary directory in", parent.string(), errno));
  }
  return ScopedTempDir(fs::path(templ));
}

ScopedTempDir::ScopedTempDir(ScopedTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ScopedTempDir& ScopedTempDir::operator=(ScopedTempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_tree(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

ScopedTempDir::~ScopedTempDir() {
  if (!path_.empty()) remove_tree(path_);
}

SwapSystem SwapSystem::real() {
  SwapSystem s;
  s.exchange = [](const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  };
  s.rename = [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  return s;
}

Status swap_bundle(const fs::path& new_tree, const fs::path& bundle, const fs::path& keep_dir,
                   const SwapSystem& sys, const PrivilegedSwap& priv) {
  const int e = sys.exchange(new_tree, bundle);
  if (e == 0) return {};
  if (permission_error(e)) return run_privileged(new_tree, bundle, priv);

  const MoveOutcome moved = three_moves(new_tree, bundle, keep_dir / "current_app", sys);
  if (moved.error == 0) return {};
  if (!moved.restored) {
    return fail(std::string(kMoveFailed) + "; the old bundle could not be put back and is kept at " +
                rescue_old_bundle(keep_dir, sys).string());
  }
  if (permission_error(moved.error)) return run_privileged(new_tree, bundle, priv);
  return fail(std::string(kMoveFailed) + ": " + errno_message("cannot move", bundle.string(), moved.error));
}

Status swap_and_remove_old(const fs::path& new_tree, const fs::path& bundle, const SwapSystem& sys) {
  const int e = sys.exchange(new_tree, bundle);
  if (e == 0) {
    remove_tree(new_tree);  // now the old bundle
    return {};
  }
  auto keep = ScopedTempDir::create(new_tree.parent_path(), "trellis_update_current_app");
  if (!keep) return fail(std::string(kMoveFailed) + ": " + keep.error().message);
  const MoveOutcome moved = three_moves(new_tree, bundle, keep->path() / "current_app", sys);
  if (moved.error == 0) return {};  // the old bundle goes with `keep`
  if (!moved.restored) {
    return fail(std::string(kMoveFailed) + "; the old bundle could not be put back and is kept at " +
                rescue_old_bundle(keep->path(), sys).string());
  }
  return fail(std::string(kMoveFailed) + ": " + errno_message("cannot move", bundle.string(), moved.error));
}

}  // namespace trellis
