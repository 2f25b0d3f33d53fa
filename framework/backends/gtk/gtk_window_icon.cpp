// The default window icon. A window's own icon in GTK 4 is an icon-theme
// name, and teaching the display's theme a folder of ours makes it reload
// on the main thread while the first window opens. The compiled-in pixels
// go straight to each window's surface instead, as it is about to be shown,
// unless the window has an icon name of its own.
#include "backends/gtk/gtk_backend.hpp"

namespace trellis::gtk {

GObjectPtr<GdkTexture> icon_texture(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return {};
  // The bytes are the executable's own and outlive the texture.
  GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  return GObjectPtr<GdkTexture>::adopt(gdk_memory_texture_new(static_cast<int>(icon.width),
                                                              static_cast<int>(icon.height), GDK_MEMORY_R8G8B8A8,
                                                              bytes.get(), std::size_t{icon.width} * 4));
}

namespace {

// An emission hook runs before the widget's own map handler: a window has
// its surface by then (it is realised before it is mapped) and is not yet
// on screen, so the window manager sees the icon from the start. A window
// realised again gets a fresh surface and passes here again.
gboolean give_default_icon(GSignalInvocationHint*, guint, const GValue* params, gpointer texture) {
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_icon_name(GTK_WINDOW(widget)) != nullptr) return TRUE;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return TRUE;
  GList icons{texture, nullptr, nullptr};
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &icons);
  return TRUE;  // stays installed
}

}  // namespace

void install_default_window_icon(const AppState& app) {
  auto texture = icon_texture(app.context.default_window_icon);
  if (!texture) return;
  // Signals exist once their class does, which may be before any widget.
  gpointer window_class = g_type_class_ref(GTK_TYPE_WINDOW);
  const guint map = g_signal_lookup("map", GTK_TYPE_WINDOW);
  g_type_class_unref(window_class);
  // The hook holds its own reference for the life of the process.
  g_signal_add_emission_hook(map, 0, give_default_icon, g_object_ref(texture.get()), g_object_unref);
}

}  // namespace trellis::gtk
