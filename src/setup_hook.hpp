// The shell's one-time set-up: the main window with its handlers, close
// handling, and the application-wide pieces that follow it.
#pragma once

#include "trellis/app.hpp"
#include "trellis/window.hpp"

namespace sorrelkite {

inline constexpr double MAIN_WIDTH = 1280.0, MAIN_HEIGHT = 820.0;
inline constexpr double MAIN_MIN_WIDTH = 900.0, MAIN_MIN_HEIGHT = 600.0;

trellis::Status setup_hook(trellis::App& app);
// A close request of the main window hides it instead.
void main_close_handler(const trellis::WebviewWindow& main, trellis::WindowEvent& event);

}  // namespace sorrelkite
