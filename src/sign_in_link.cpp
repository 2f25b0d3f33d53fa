// Reading sign-in links.
#include "sign_in_link.hpp"

namespace sorrelkite {

bool is_base64url_text(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_sign_in_code(std::string_view text) {
  return text.size() >= SIGN_IN_CODE_MIN && text.size() <= SIGN_IN_CODE_MAX && is_base64url_text(text);
}

std::optional<std::string> sign_in_code_of(const trellis::Url& url) {
  if (url.scheme() != SIGN_IN_SCHEME) return std::nullopt;
  // For a non-special scheme the parser keeps the host's case and escapes,
  // so "AUTH" or "%61uth" is not this host.
  if (!url.host() || *url.host() != SIGN_IN_HOST) return std::nullopt;
  for (auto& [name, value] : url.query_pairs()) {
    if (name != "code") continue;
    // Only the first "code" pair counts, valid or not.
    if (!is_sign_in_code(value)) return std::nullopt;
    return std::move(value);
  }
  return std::nullopt;
}

}  // namespace sorrelkite
