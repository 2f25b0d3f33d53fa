// Sign-in links of the shell's own URL scheme and the one-time codes they
// carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trellis/url.hpp"

namespace sorrelkite {

inline constexpr std::string_view SIGN_IN_SCHEME = "sorrelkite-desktop";
inline constexpr std::string_view SIGN_IN_HOST = "auth";
inline constexpr std::size_t SIGN_IN_CODE_MIN = 16, SIGN_IN_CODE_MAX = 128;

// Every byte is of the URL-safe Base64 alphabet without "=".
bool is_base64url_text(std::string_view text);

// 16 to 128 bytes of the URL-safe Base64 alphabet without "=".
bool is_sign_in_code(std::string_view text);

// The code of a sign-in link: scheme and host exactly as parsed, the first
// query pair named "code", and a well-formed value. Anything else: none.
std::optional<std::string> sign_in_code_of(const trellis::Url& url);

}  // namespace sorrelkite
