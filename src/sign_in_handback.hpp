// The desktop sign-in hand-back: a sign-in link from the deep-link
// extension brings the main window forward, and its code is claimed inside
// the main window's page once that page is on the web application origin.
#pragma once

#include <atomic>

#include "trellis/app.hpp"
#include "trellis/events.hpp"
#include "trellis/url.hpp"
#include "trellis/window.hpp"

namespace sorrelkite {

inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// Process-wide: whether the main window's latest page-load event was a
// finished load on the web application origin. Written only by
// main_page_load_handler.
extern std::atomic<bool> APP_PAGE_LOADED;

// Reads the event's payload; a payload that is not wholly valid is dropped.
void deep_link_listener(const trellis::AppHandle& app, const trellis::Event& event);
// Stores the code of a sign-in link, brings the main window forward and
// claims at once when its page is ready. Never fails.
void handle_deep_link(const trellis::AppHandle& app, const trellis::Url& url);
void main_page_load_handler(const trellis::WebviewWindow& window, const trellis::PageLoadEvent& event);
// Takes the pending code, if any, and runs the claim script in the window's
// page. The code is spent even when the script cannot run.
void claim_pending_sign_in(const trellis::WebviewWindow& window);

}  // namespace sorrelkite
