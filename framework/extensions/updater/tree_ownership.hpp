// What the privileged helper does to the unpacked tree before it takes the
// place of a bundle that only an administrator may change: the tree gets
// the bundle's owner and group and loses group and other write permission,
// so that the user who unpacked it cannot change what the next privileged
// run executes.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "trellis/result.hpp"

namespace trellis {

// The directory that was made over, as it was opened: the exchange must
// move this one and no other put at the same path since.
struct AdoptedTree {
  dev_t device = 0;
  ino_t inode = 0;
};

// Walks `new_tree` through directory descriptors without following any
// symbolic link, directory before contents. Refuses (changing nothing more)
// a tree that is not a plain directory tree: `new_tree` not a directory,
// an entry that is not a directory, regular file or symbolic link, a
// regular file with more than one name, or an entry on another file system.
Result<AdoptedTree> adopt_bundle_ownership(const std::filesystem::path& new_tree, const std::filesystem::path& bundle);

// Whether only an administrator can move `path` away or put something else
// in its place: every directory above it belongs to root and is either
// writable by root alone or sticky. Anywhere else the user could swap the
// adopted tree for one of their own between the check and the exchange.
Status only_root_can_replace(const std::filesystem::path& path);

// Whether `path` is still the directory adopt_bundle_ownership made over.
bool is_adopted_tree(const std::filesystem::path& path, const AdoptedTree& tree);

}  // namespace trellis
