// Download destinations: the handler's say and the next free file name.
#include "core/downloads.hpp"

#include "core/app_state.hpp"

namespace trellis {
namespace {

// After "stem (9999).ext" is taken, next_free_path gives up.
constexpr int MAX_NUMBERED_NAMES = 9999;

// Returns null when there is no window, the window is destroyed, or there is no callable handler.
// The shared_ptr copy keeps the handler alive while it runs.
std::shared_ptr<DownloadHandler> handler_of(const std::optional<WebviewWindow>& window) {
  if (!window || window->state().destroyed) return nullptr;
  auto handler = window->state().description.on_download;
  if (!handler || !*handler) return nullptr;
  return handler;
}

}  // namespace

Result<std::string> next_free_path(const std::string& path, const PathTaken& taken) {
  if (!taken(path)) return path;
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // The number goes before the extension; a leading dot starts a hidden
  // name, not an extension.
  std::size_t dot = path.rfind('.');
  // Examples: "/d/r.pdf" gives "/d/r (1).pdf". "/d/.rc" (dot at the name start) gives "/d/.rc
  // (1)". "/d/a." gives "/d/a. (1)". "/d.x/f" ignores the folder's dot.
  if (dot == std::string::npos || dot <= name_start || dot + 1 == path.size()) dot = path.size();
  const std::string stem = path.substr(0, dot), extension = path.substr(dot);
  // `taken` is asked once per candidate, in increasing order.
  for (int n = 1; n <= MAX_NUMBERED_NAMES; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (!taken(candidate)) return candidate;
  }
  return fail("no free file name for " + path);
}

std::string download_file_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of('/');
  // Only '/' separates components; a backslash stays in the name.
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  for (auto& c : name) {
    // Control bytes and DEL become '_'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

Result<std::string> decide_download_destination(const std::optional<WebviewWindow>& window, const Url& url,
                                                std::string proposed, const PathTaken& taken) {
  if (auto handler = handler_of(window)) {
    // The handler gets the event by reference; it may rewrite the destination, and returning false
    // cancels.
    DownloadEvent event = DownloadRequested{url, std::move(proposed)};
    if (!(*handler)(*window, event)) return fail("the download of " + url.href() + " was cancelled");
    // The destination is read back after the handler has run.
    proposed = std::get<DownloadRequested>(std::move(event)).destination;
  }
  // An empty destination fails, whether it was proposed or set by the handler.
  if (proposed.empty()) return fail("no destination for the download of " + url.href());
  // Even a destination the handler picked is moved to a free name.
  return next_free_path(proposed, taken);
}

void report_download_finished(const std::optional<WebviewWindow>& window, const Url& url,
                              std::optional<std::string> path, bool success) {
  auto handler = handler_of(window);
  if (!handler) return;
  // The handler's answer is ignored, because a finished download cannot be cancelled.
  DownloadEvent event = DownloadFinished{url, std::move(path), success};
  (void)(*handler)(*window, event);
}

}  // namespace trellis
