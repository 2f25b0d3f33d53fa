// Where the main window's downloads go: the user's Downloads folder, under
// the file name that the framework proposed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trellis/window.hpp"

namespace sorrelkite {

// Moves a requested download into the Downloads folder; never cancels.
bool download_handler(const trellis::WebviewWindow& webview, trellis::DownloadEvent& event);

// The last component of `path`; none for an empty path, a root, or a path
// that ends in "..".
std::optional<std::string> path_file_name(std::string_view path);

}  // namespace sorrelkite
