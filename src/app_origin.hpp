// The web application origin and the small helpers that every window of
// the shell shares: URLs on the origin, the same-origin test, handing a URL
// to the desktop, and the print bridge script.
#pragma once

#include <string>
#include <string_view>

#include "trellis/app.hpp"
#include "trellis/url.hpp"

namespace sorrelkite {

inline constexpr std::string_view APP_ORIGIN = SORRELKITE_APP_ORIGIN;
inline constexpr std::string_view PRINT_ROUTE = "/__desktop/print";

// APP_ORIGIN joined with `path`; a URL that cannot be formed is fatal.
trellis::Url app_url(std::string_view path);
bool is_app_origin(const trellis::Url& url);
// Hands `url` to the desktop's default handler; failures are dropped.
void open_externally(const trellis::AppHandle& app, const std::string& url);
// Hands an http, https or mailto URL to the desktop; any other is dropped.
void open_web_or_mail_externally(const trellis::AppHandle& app, const trellis::Url& url);
// The initialisation script that turns window.print into a navigation to
// the print route on pages of the web application origin.
std::string print_bridge_script();
// A JavaScript double-quoted string literal of `text`.
std::string js_string_literal(std::string_view text);

}  // namespace sorrelkite
