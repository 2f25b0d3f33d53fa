// The privileged half of an update: started through pkexec when the user
// may not replace the installed bundle, it gives the new tree the bundle's
// ownership, exchanges it with the bundle and removes the old one. Paths arrive as arguments, never through
// a shell.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "bundle_swap.hpp"
#include "tree_ownership.hpp"

namespace {

// Both paths must name real directories: the helper runs as root and will
// not follow a link to somewhere else.
bool plain_directory(const std::filesystem::path& p) {
  struct stat st {};
  return p.is_absolute() && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NEW_TREE BUNDLE\n", argc > 0 ? argv[0] : "swap-helper");
    return 2;
  }
  const std::filesystem::path new_tree = argv[1];
  const std::filesystem::path bundle = argv[2];
  if (!plain_directory(new_tree) || !plain_directory(bundle)) {
    std::fprintf(stderr, "both paths must be absolute paths of directories\n");
    return 2;
  }
  if (const auto placed = trellis::only_root_can_replace(new_tree); !placed) {
    std::fprintf(stderr, "%s\n", placed.error().message.c_str());
    return 1;
  }
  // The bundle keeps its owner: the tree the user unpacked must not stay
  // the user's once it sits where only an administrator may write.
  const auto adopted = trellis::adopt_bundle_ownership(new_tree, bundle);
  if (!adopted) {
    std::fprintf(stderr, "%s\n", adopted.error().message.c_str());
    return 1;
  }
  if (!trellis::is_adopted_tree(new_tree, *adopted)) {
    std::fprintf(stderr, "%s was replaced while it was being prepared\n", new_tree.c_str());
    return 1;
  }
  const auto done = trellis::swap_and_remove_old(new_tree, bundle, trellis::SwapSystem::real());
  if (!done) {
    // The caller, without administrator rights, could no longer remove it.
    if (trellis::is_adopted_tree(new_tree, *adopted)) {
      std::error_code ignored;
      std::filesystem::remove_all(new_tree, ignored);
    }
    std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
