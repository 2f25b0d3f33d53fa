// The main window's download handler.
#include "download_destination.hpp"

#include <filesystem>

namespace sorrelkite {

std::optional<std::string> path_file_name(std::string_view path) {
  // Separators and "." components are skipped the way path iteration
  // normalises them, so "a/b/" and "a/b/." both name "b".
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = std::string(part);
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

bool download_handler(const trellis::WebviewWindow& webview, trellis::DownloadEvent& event) {
  auto* requested = std::get_if<trellis::DownloadRequested>(&event);
  if (!requested) return true;
  auto name = path_file_name(requested->destination);
  auto folder = trellis::downloads_folder(webview.app());
  if (name && folder) requested->destination = (std::filesystem::path(*folder) / *name).string();
  return true;
}

}  // namespace sorrelkite
