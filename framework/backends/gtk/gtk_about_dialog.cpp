// The about item: the desktop's about dialog with the product name,
// version and icon from the package information. One dialog at a time.
#include "backends/gtk/gtk_menu.hpp"

namespace trellis::gtk {
namespace {

GObjectPtr<GdkTexture> icon_texture(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < std::size_t{icon.width} * icon.height * 4) return {};
  // The bytes are the executable's own and outlive the texture.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  auto texture = GObjectPtr<GdkTexture>::adopt(
      gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height), GDK_MEMORY_R8G8B8A8, bytes,
                             std::size_t{icon.width} * 4));
  g_bytes_unref(bytes);
  return texture;
}

}  // namespace

void show_about_dialog(MenuController& c) {
  if (c.about) {
    gtk_window_present(c.about);
    return;
  }
  const AppContext& context = c.backend->state()->context;
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, context.package.name.c_str());
  std::string version = context.package.version.to_string();
  gtk_about_dialog_set_version(about, version.c_str());
  if (auto texture = icon_texture(context.default_window_icon)) {
    gtk_about_dialog_set_logo(about, GDK_PAINTABLE(texture.get()));
  }
  if (GtkWindow* parent = active_window(c)) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_hide_on_close(GTK_WINDOW(dialog), FALSE);
  c.about = GTK_WINDOW(dialog);
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&c.about));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace trellis::gtk
