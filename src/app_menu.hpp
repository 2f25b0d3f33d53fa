// The Chinese application menu and the handler of its three commands
// ("check-update", "print", "reload").
#pragma once

#include "trellis/menu.hpp"

namespace sorrelkite {

// Builds the menu bar, marks "窗口" as the windows menu, installs the menu
// and registers menu_event_handler. The first failing step's error is
// returned.
trellis::Status install_app_menu(const trellis::AppHandle& app);

// Acts on the focused web-view window, else on "main"; with neither the
// event is dropped.
void menu_event_handler(const trellis::AppHandle& app, trellis::MenuEvent event);

}  // namespace sorrelkite
