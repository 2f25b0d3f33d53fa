// A bundle's own desktop entry (share/applications/<identifier>.desktop)
// names its executable by its absolute path. An update package is made for
// its maker's prefix, so before the new tree takes the bundle's place its
// entry is made to name the bundle's real place.
#pragma once

#include <filesystem>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

// Rewrites the entry in `tree` (when there is one) for the bundle path
// `bundle`, where `executable` (relative) is the application's program.
Status relocate_bundle_desktop_entry(const std::filesystem::path& tree, const std::filesystem::path& bundle,
                                     std::string_view identifier, const std::filesystem::path& executable);

}  // namespace trellis
