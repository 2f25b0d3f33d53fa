// The window class by which the desktop matches windows to the installed
// launcher (its StartupWMClass): the application identifier. On Wayland
// the application id of the GtkApplication does that already.
#include "backends/gtk/gtk_backend.hpp"

// Last: Xlib defines macros (Status, None, ...) that clash with our names.
#include <gdk/x11/gdkx.h>

namespace trellis::gtk {

void set_window_class(const AppState& app) {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_set_program_class(display, app.context.config.identifier.c_str());
  }
}

}  // namespace trellis::gtk
