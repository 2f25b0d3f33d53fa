// Bringing the running shell back to the front: re-opening the application
// and launching it a second time both show the main window.
#pragma once

#include <string>
#include <vector>

#include "trellis/app.hpp"

namespace sorrelkite {

void run_event_handler(const trellis::AppHandle& app, trellis::RunEvent event);
void second_launch_handler(const trellis::AppHandle& app, std::vector<std::string> arguments,
                           std::string working_directory);
// Unminimises, shows and focuses the main window, each step whatever the
// previous one gave.
void show_main_window(const trellis::AppHandle& app);

}  // namespace sorrelkite
