// Where the user's Downloads folder is, from what the desktop says.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace trellis {

using IsDirectory = std::function<bool(const std::string& path)>;

// The desktop's configured download folder, else `home`/Downloads when that
// is a directory, else none. A configured folder that is the home folder
// itself counts as none: the user-dirs convention disables a folder that
// way, and GLib answers the home folder when the setting is missing.
std::optional<std::string> choose_downloads_folder(const std::optional<std::string>& configured,
                                                   const std::string& home, const IsDirectory& is_directory);

}  // namespace trellis
