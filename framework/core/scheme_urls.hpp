// Links of the application's own URL schemes among command-line arguments:
// the desktop hands an opened link to the application as an argument.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trellis/url.hpp"

namespace trellis {

// The argument as a URL when it is an absolute URL of one of `schemes`
// (lower case, as the URL parser gives schemes).
std::optional<Url> url_of_schemes(const std::string& argument, const std::vector<std::string>& schemes);

// `arguments` in their order without the URLs of `schemes`.
std::vector<std::string> without_urls_of_schemes(const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& schemes);

}  // namespace trellis
