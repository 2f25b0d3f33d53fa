// Links of the application's own URL schemes among command-line arguments.
#include "core/scheme_urls.hpp"

#include <algorithm>

namespace trellis {

std::optional<Url> url_of_schemes(const std::string& argument, const std::vector<std::string>& schemes) {
  auto url = Url::parse(argument);
  // An argument that does not parse and a URL of any other scheme both give nothing; schemes are
  // compared exactly, so `schemes` must already be lower case.
  if (!url || std::find(schemes.begin(), schemes.end(), url->scheme()) == schemes.end()) return std::nullopt;
  return std::move(*url);
}

std::vector<std::string> without_urls_of_schemes(const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& schemes) {
  std::vector<std::string> kept;
  for (const auto& argument : arguments) {
    // Arguments that are not URLs at all are kept too.
    if (!url_of_schemes(argument, schemes)) kept.push_back(argument);
  }
  return kept;
}

}  // namespace trellis
