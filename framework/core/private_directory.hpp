// Directories that hold the user's credentials (the web views' cookies and
// site data) must be readable by the user alone.
#pragma once

#include <filesystem>

#include "trellis/result.hpp"

namespace trellis {

// Creates `dir` (and its missing parents) with mode 0700, or adopts an
// existing one: it must belong to the user, loses every group and other
// permission, and must then pass check_owned_tree (nothing in it another
// user's, no hard link or symbolic link out of it, writable). A directory
// that fails is left in place and not to be used.
Status make_private_directory(const std::filesystem::path& dir);

}  // namespace trellis
