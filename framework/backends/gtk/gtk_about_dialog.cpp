// The about item: the desktop's about dialog with the product name,
// version and icon from the package information. One dialog at a time.
#include "backends/gtk/gtk_menu.hpp"

namespace trellis::gtk {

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
