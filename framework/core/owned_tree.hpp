// Whether a directory that is about to hold the user's credentials holds
// nothing another user planted or can reach: every entry belongs to the
// user, no file also has a name outside the directory, and no symbolic link
// leads out of it.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "trellis/result.hpp"

namespace trellis {

// Walks the contents of `dir` (already opened as `dir_fd`) without
// following symbolic links. Fails, naming the entry, on an entry whose owner
// is not `owner`, a file with more names than the directory holds, a
// symbolic link that resolves outside `dir`, or a directory that its owner
// cannot write.
Status check_owned_tree(int dir_fd, const std::filesystem::path& dir, uid_t owner);

}  // namespace trellis
