// Delivery of menu events from a backend to the application's handlers.
#pragma once

#include <string>

#include "trellis/app.hpp"

namespace trellis {

// Runs every menu-event handler with the item's identifier. Main thread.
void deliver_menu_event(const AppHandle& app, std::string id);

}  // namespace trellis
