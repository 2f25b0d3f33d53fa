// The framework's side of a download, shared by the backends: what the
// window's download handler says, and a file name that nothing holds yet,
// so that a download never overwrites an existing file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/result.hpp"
#include "trellis/url.hpp"
#include "trellis/window.hpp"

namespace trellis {

using PathTaken = std::function<bool(const std::string& path)>;

// `path` itself when it is free, else the first free one of "stem (1).ext",
// "stem (2).ext", ... in the same folder. An error when none is free.
Result<std::string> next_free_path(const std::string& path, const PathTaken& taken);

// A server's suggested file name reduced to one safe path component.
std::string download_file_name(std::string_view suggested);

// Settles where a requested download is written: the window's download
// handler, when there is one, may replace `proposed` or cancel (an error);
// the result is then moved to a free name.
Result<std::string> decide_download_destination(const std::optional<WebviewWindow>& window, const Url& url,
                                                std::string proposed, const PathTaken& taken);

// Tells the window's download handler, if any, that a download ended.
void report_download_finished(const std::optional<WebviewWindow>& window, const Url& url,
                              std::optional<std::string> path, bool success);

}  // namespace trellis
