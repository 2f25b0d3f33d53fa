// Accelerators in GTK's notation ("<Control>p").
#pragma once

#include <string>

#include "trellis/menu.hpp"

namespace trellis::gtk {

// The command modifier is Control here.
std::string gtk_accelerator_text(const Accelerator& accelerator);

}  // namespace trellis::gtk
