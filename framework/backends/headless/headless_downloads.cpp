// Downloads on the headless backend: the framework's real decision, with
// the test's file system deciding which names are taken.
#include <filesystem>

#include "backends/headless/headless_backend.hpp"
#include "core/downloads.hpp"

namespace trellis::headless {

Result<std::string> start_download(const WebviewWindow& window, const Url& url, std::string proposed) {
  return decide_download_destination(window, url, std::move(proposed), [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  });
}

}  // namespace trellis::headless
