/*
 * Serves the application scheme's stored pages. The body is looked up under the exact path, and
 * its media type is taken from the file name's last extension, or "application/octet-stream" when
 * there is none or it is unknown.
 */
#include "core/app_scheme.hpp"

#include <array>
#include <utility>

namespace trellis {

std::string_view mime_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".woff2", "font/woff2"},
  }};
  // Only the part after the last slash is used, so a dot in a directory does not count. Matching
  // is case-sensitive. For example, "app.min.js" gives ".js", while "INDEX.HTML" and "a.b/readme"
  // both fall back to octet-stream.
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
    std::string_view extension = name.substr(dot);
    for (const auto& [ext, type] : kTypes) {
      if (extension == ext) return type;
    }
  }
  return "application/octet-stream";
}

Result<AppSchemeResponse> answer_app_scheme_request(const AssetStore* store, std::string_view path) {
  auto not_found = [&] { return fail(std::string(kAppScheme) + " asset not found: " + std::string(path)); };
  // A missing store gives the same not-found error as a missing path.
  if (!store) return not_found();
  auto body = store->get(path);
  if (!body) return not_found();
  return AppSchemeResponse{std::move(*body), std::string(mime_type_for_path(path))};
}

}  // namespace trellis
