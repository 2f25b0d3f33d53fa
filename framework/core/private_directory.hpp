// Directories that hold the user's credentials (the web views' cookies and
// site data) must be readable by the user alone.
#pragma once

#include <filesystem>

#include "trellis/result.hpp"

namespace trellis {

// Creates `dir` (and its missing parents) with mode 0700, or takes away
// every group and other permission from an existing one.
Status make_private_directory(const std::filesystem::path& dir);

}  // namespace trellis
