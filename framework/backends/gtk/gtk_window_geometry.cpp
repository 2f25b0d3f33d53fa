// The geometry that a page asks for when it opens a window. WebKit knows it
// only after the new view exists ("ready-to-show"), so it fills what the
// window description leaves unset. GTK 4 cannot move a window; on X11 the
// window is moved through Xlib, elsewhere the position is not honoured.
#include "backends/gtk/gtk_backend.hpp"

// Last: Xlib defines macros (Status, None, ...) that clash with our names.
#include <gdk/x11/gdkx.h>

namespace trellis::gtk {
namespace {

struct GeometryBinding {
  std::weak_ptr<WindowState> window;
};

struct MoveRequest {
  int x, y;
};

void move_x11_surface(GdkSurface* surface, int x, int y) {
  int scale = gdk_surface_get_scale_factor(surface);
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XMoveWindow(display, gdk_x11_surface_get_xid(surface), x * scale, y * scale);
  XFlush(display);
}

void on_surface_mapped(GObject* surface, GParamSpec*, gpointer data) {
  if (!gdk_surface_get_mapped(GDK_SURFACE(surface))) return;
  auto* request = static_cast<MoveRequest*>(data);
  move_x11_surface(GDK_SURFACE(surface), request->x, request->y);
  g_signal_handlers_disconnect_by_func(surface, reinterpret_cast<gpointer>(on_surface_mapped), data);
}

// The window manager places a window when it maps it, so the move is made
// once the surface is mapped.
void move_window(GtkWindow* window, int x, int y) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
  if (gdk_surface_get_mapped(surface)) {
    move_x11_surface(surface, x, y);
    return;
  }
  g_signal_connect_data(surface, "notify::mapped", G_CALLBACK(on_surface_mapped), new MoveRequest{x, y},
                        [](gpointer p, GClosure*) { delete static_cast<MoveRequest*>(p); }, GConnectFlags{});
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto w = static_cast<GeometryBinding*>(data)->window.lock();
  if (!w || w->destroyed) return;
  auto* n = native(*w);
  if (!n || !n->window) return;
  GdkRectangle requested{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &requested);
  const auto& d = w->description;
  if (!d.inner_size && requested.width > 0 && requested.height > 0) {
    gtk_window_set_default_size(n->window.get(), requested.width, requested.height);
  }
  // WebKit reports an unset position as 0, 0.
  if (d.position) {
    move_window(n->window.get(), static_cast<int>(d.position->first), static_cast<int>(d.position->second));
  } else if (requested.x != 0 || requested.y != 0) {
    move_window(n->window.get(), requested.x, requested.y);
  }
}

}  // namespace

void follow_requested_geometry(WindowState& window, const WebviewWindow& handle) {
  WebKitWebView* view = native(window)->view.get();
  g_signal_connect_data(view, "ready-to-show", G_CALLBACK(on_ready_to_show), new GeometryBinding{handle.shared_state()},
                        [](gpointer p, GClosure*) { delete static_cast<GeometryBinding*>(p); }, GConnectFlags{});
}

}  // namespace trellis::gtk
