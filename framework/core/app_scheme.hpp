// The application's own URL scheme, under which the framework serves the
// pages compiled into the executable (trellis://localhost/index.html).
// Only pages of the scheme itself may read it; windows show web origins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/context.hpp"
#include "trellis/result.hpp"

namespace trellis {

inline constexpr std::string_view kAppScheme = "trellis";

struct AppSchemeResponse {
  std::vector<std::uint8_t> body;
  std::string mime_type;
};

// The page stored under exactly `path`, with the media type its name
// gives; an error saying it is not found for any other path.
Result<AppSchemeResponse> answer_app_scheme_request(const AssetStore* store, std::string_view path);

// The media type of a stored page, from its file name's extension.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace trellis
