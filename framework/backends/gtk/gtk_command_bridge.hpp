// The page-to-native command bridge of the GTK backend.
#pragma once

#include <webkit/webkit.h>

#include "trellis/window.hpp"

namespace trellis::gtk {

// Gives every top-level page of `view` the page-side bridge function and
// answers what pages post to it. Call before the view loads anything.
void install_command_bridge(WebKitWebView* view, const WebviewWindow& handle);

}  // namespace trellis::gtk
