// Opens the display before the application registers as the running
// instance: without one GTK would end the process itself, with its own
// status, in the middle of the build.
#include "backends/gtk/gtk_backend.hpp"

namespace trellis::gtk {

Status open_default_display() {
  if (gtk_init_check()) return {};
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    return fail("no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  std::string named;
  if (wayland && *wayland) named += std::string("WAYLAND_DISPLAY=") + wayland;
  if (x11 && *x11) named += std::string(named.empty() ? "" : ", ") + "DISPLAY=" + x11;
  return fail("cannot open the display (" + named + ")");
}

}  // namespace trellis::gtk
