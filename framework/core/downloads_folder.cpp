// Where the user's Downloads folder is, from what the desktop says.
#include "core/downloads_folder.hpp"

#include <filesystem>

namespace trellis {
namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool same_folder(const std::string& a, const std::string& b) {
  // The comparison is lexical only and follows no symbolic links, so "/home/u/" and "/home/u/."
  // match.
  return without_trailing_slashes(std::filesystem::path(a).lexically_normal().string()) ==
         without_trailing_slashes(std::filesystem::path(b).lexically_normal().string());
}

}  // namespace

std::optional<std::string> choose_downloads_folder(const std::optional<std::string>& configured,
                                                   const std::string& home, const IsDirectory& is_directory) {
  // When `home` is empty, any non-empty configured folder is accepted.
  const bool is_set = configured && !configured->empty() && (home.empty() || !same_folder(*configured, home));
  if (is_set) return configured;
  if (home.empty()) return std::nullopt;
  std::string fallback = (std::filesystem::path(home) / "Downloads").string();
  // The fallback is offered only when `is_directory` confirms it.
  if (is_directory(fallback)) return fallback;
  return std::nullopt;
}

}  // namespace trellis
