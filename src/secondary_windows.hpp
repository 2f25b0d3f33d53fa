// Secondary windows: the web application's own pop-ups open in windows
// "page-0", "page-1", ... that carry the print bridge and the navigation
// policy and follow their page's title; other requests never open a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "trellis/app.hpp"
#include "trellis/url.hpp"
#include "trellis/window.hpp"

namespace sorrelkite {

inline constexpr double SECONDARY_WIDTH = 980.0, SECONDARY_HEIGHT = 760.0;

// The number of the next secondary window; numbers are never reused.
extern std::atomic<std::uint64_t> SECONDARY_WINDOW_COUNTER;

// Deny, or use the window just built: the framework's new-window answer.
using NewWindowDecision = trellis::NewWindowResponse;

// The main window's new-window handler body; its closure binds `app`.
NewWindowDecision new_window_handler(const trellis::AppHandle& app, trellis::Url url,
                                     trellis::WindowFeatures features);
void secondary_title_handler(const trellis::WebviewWindow& webview, std::string title);

}  // namespace sorrelkite
