// The open windows at the end of the windows menu, kept up to date as
// windows come and go, are shown or hidden, or change title; choosing one
// brings it to the front. Every window also shows the menu bar.
#include "backends/gtk/gtk_menu.hpp"

namespace trellis::gtk {
namespace {

void on_window_changed(GObject*, GParamSpec*, gpointer data) {
  rebuild_window_list(*static_cast<MenuController*>(data));
}

void follow(MenuController& c, GtkWindow* window) {
  if (GTK_IS_APPLICATION_WINDOW(window)) {
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  }
  g_signal_connect(window, "notify::title", G_CALLBACK(on_window_changed), &c);
  g_signal_connect(window, "notify::visible", G_CALLBACK(on_window_changed), &c);
}

void on_window_added(GtkApplication*, GtkWindow* window, gpointer data) {
  auto& c = *static_cast<MenuController*>(data);
  follow(c, window);
  rebuild_window_list(c);
}

void on_window_removed(GtkApplication*, GtkWindow* window, gpointer data) {
  auto& c = *static_cast<MenuController*>(data);
  g_signal_handlers_disconnect_by_data(window, &c);
  rebuild_window_list(c);
}

void on_choose_window(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& c = *static_cast<MenuController*>(data);
  if (!parameter) return;
  if (GtkWindow* w = gtk_application_get_window_by_id(c.backend->application(), g_variant_get_uint32(parameter))) {
    gtk_window_present(w);
  }
}

}  // namespace

void watch_windows(MenuController& c) {
  if (c.watching_windows) return;
  c.watching_windows = true;
  GtkApplication* app = c.backend->application();
  auto choose = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("menu-window", G_VARIANT_TYPE_UINT32));
  g_signal_connect(choose.get(), "activate", G_CALLBACK(on_choose_window), &c);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(choose.get()));
  for (GList* l = gtk_application_get_windows(app); l; l = l->next) follow(c, GTK_WINDOW(l->data));
  g_signal_connect(app, "window-added", G_CALLBACK(on_window_added), &c);
  g_signal_connect(app, "window-removed", G_CALLBACK(on_window_removed), &c);
}

void rebuild_window_list(MenuController& c) {
  GMenu* list = c.window_list.get();
  if (!list) return;
  g_menu_remove_all(list);
  // Oldest first; a hidden window is not open to the user and is left out.
  GList* windows = gtk_application_get_windows(c.backend->application());
  std::vector<GtkWindow*> ordered;
  for (GList* l = windows; l; l = l->next) ordered.insert(ordered.begin(), GTK_WINDOW(l->data));
  for (GtkWindow* w : ordered) {
    if (!GTK_IS_APPLICATION_WINDOW(w) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    const char* title = gtk_window_get_title(w);
    auto item = GObjectPtr<GMenuItem>::adopt(g_menu_item_new(title && *title ? title : " ", nullptr));
    g_menu_item_set_action_and_target_value(
        item.get(), "app.menu-window", g_variant_new_uint32(gtk_application_window_get_id(GTK_APPLICATION_WINDOW(w))));
    g_menu_append_item(list, item.get());
  }
}

}  // namespace trellis::gtk
