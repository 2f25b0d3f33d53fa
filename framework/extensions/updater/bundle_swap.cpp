// The bundle exchange: renameat2 with RENAME_EXCHANGE and the three-move
// fallback.
#include "bundle_swap.hpp"
#include "errno_message.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace trellis {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMoveFailed = "Failed to move the new app into place";

bool permission_error(int e) { return e == EACCES || e == EPERM; }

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

// When the old bundle could not be put back, its only copy sits in `keep`,
// which its holder removes, inside a directory that may go with it and
// whose name the next run's cleanup looks for. Moved beside the bundle
// under a name of its own (onto an empty directory made for it) it stays;
// when even that fails, `keep` is left in place. Gives where it is.
fs::path rescue_old_bundle(ScopedTempDir& keep, const fs::path& bundle, const SwapSystem& sys) {
  const fs::path kept = keep.path() / "current_app";
  auto place = ScopedTempDir::create(bundle.parent_path(), bundle.filename().string() + ".old-");
  if (place && sys.rename(kept, place->path()) == 0) return place->leave_in_place();
  return keep.leave_in_place() / "current_app";
}

}  // namespace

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

Result<SwapOutcome> swap_bundle(const fs::path& new_tree, const fs::path& bundle, ScopedTempDir& keep,
                                const SwapSystem& sys) {
  const int e = sys.exchange(new_tree, bundle);
  if (e == 0) return SwapOutcome::Swapped;
  if (permission_error(e)) return SwapOutcome::NeedsAdministrator;

  const MoveOutcome moved = three_moves(new_tree, bundle, keep.path() / "current_app", sys);
  if (moved.error == 0) return SwapOutcome::Swapped;
  if (!moved.restored) {
    return fail(std::string(kMoveFailed) + "; the old bundle could not be put back and is kept at " +
                rescue_old_bundle(keep, bundle, sys).string());
  }
  if (permission_error(moved.error)) return SwapOutcome::NeedsAdministrator;
  return fail(std::string(kMoveFailed) + ": " + errno_message("cannot move", bundle.string(), moved.error));
}

Status swap_and_remove_old(const fs::path& new_tree, const fs::path& bundle, const SwapSystem& sys) {
  const int e = sys.exchange(new_tree, bundle);
  if (e == 0) {
    remove_directory_tree(new_tree);  // now the old bundle
    return {};
  }
  auto keep = ScopedTempDir::create(new_tree.parent_path(), "trellis_update_current_app");
  if (!keep) return fail(std::string(kMoveFailed) + ": " + keep.error().message);
  const MoveOutcome moved = three_moves(new_tree, bundle, keep->path() / "current_app", sys);
  if (moved.error == 0) return {};  // the old bundle goes with `keep`
  if (!moved.restored) {
    return fail(std::string(kMoveFailed) + "; the old bundle could not be put back and is kept at " +
                rescue_old_bundle(*keep, bundle, sys).string());
  }
  return fail(std::string(kMoveFailed) + ": " + errno_message("cannot move", bundle.string(), moved.error));
}

}  // namespace trellis
