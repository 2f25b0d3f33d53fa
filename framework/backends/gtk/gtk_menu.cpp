// The application menu as a GMenuModel: items become GMenuItems bound to
// application actions, separators split a submenu into sections, and the
// menu bar is the application's menubar, shown in every window.
#include "backends/gtk/gtk_menu.hpp"

#include <map>
#include <optional>

#include "backends/gtk/gtk_menu_accelerator.hpp"

namespace trellis::gtk {
namespace {

template <class T>
std::shared_ptr<void> hold(T* object) {
  // Takes over the new reference.
  return std::shared_ptr<void>(object, [](void* p) { g_object_unref(p); });
}

// The casts depend on the node's kind: Command and Predefined nodes hold a GMenuItem, Submenu and
// MenuBar nodes hold a GMenu, and a separator holds nothing, so its native is null.
GMenuItem* item_of(const MenuNode& node) { return static_cast<GMenuItem*>(node.native.get()); }
GMenu* menu_of(const MenuNode& node) { return static_cast<GMenu*>(node.native.get()); }

// Builds the detailed action name for the item. For example, id "save" becomes
// app.menu-command('save'). A disabled command targets the separate menu-command-disabled action
// instead.
std::string command_action(const std::string& id, bool enabled) {
  // The new variant is floating; sinking it gives the holder a real reference to drop.
  GlibPtr<GVariant, g_variant_unref> value(g_variant_ref_sink(g_variant_new_string(id.c_str())));
  GString_ name(
      g_action_print_detailed_name(enabled ? "app.menu-command" : "app.menu-command-disabled", value.get()));
  return name.get();
}

// A submenu's items, split into sections where separators stand.
GMenu* build_sections(const std::vector<std::shared_ptr<const MenuNode>>& children) {
  // The caller adopts the returned reference. The section is the open group, and it is swapped for
  // a fresh one after each flush.
  GMenu* menu = g_menu_new();
  auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
  auto flush = [&] {
    // Empty groups are skipped, so [A, separator, separator, B] gives two sections, and a leading
    // or trailing separator adds none.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
    section = GObjectPtr<GMenu>::adopt(g_menu_new());
  };
  for (const auto& child : children) {
    if (child->kind == MenuNodeKind::Predefined && child->predefined == PredefinedMenuItem::Separator) {
      flush();
    } else if (child->kind == MenuNodeKind::Submenu) {
      // This reads the child's own GMenu, so each child submenu must be created before its parent.
      auto item = GObjectPtr<GMenuItem>::adopt(g_menu_item_new_submenu(child->text.c_str(), G_MENU_MODEL(menu_of(*child))));
      g_menu_append_item(section.get(), item.get());
    } else if (item_of(*child)) {
      g_menu_append_item(section.get(), item_of(*child));
    }
  }
  flush();
  return menu;
}

// Walks the whole tree depth first. It records every enabled command id and binds accelerators.
// Each bound action name is kept so that the next set_app_menu can unbind it.
void collect_commands(const MenuNode& node, MenuController& c, GtkApplication* app) {
  for (const auto& child : node.children) collect_commands(*child, c, app);
  std::optional<std::string> accel;
  std::string action;
  if (node.kind == MenuNodeKind::Command) {
    if (node.enabled) c.commands.insert(node.id);
    if (node.accelerator) {
      accel = gtk_accelerator_text(*node.accelerator);
      // The key is bound to the same detailed name as the item, so a disabled command's key goes
      // to the disabled action.
      action = command_action(node.id, node.enabled);
    }
  } else if (node.kind == MenuNodeKind::Predefined) {
    // The desktop's usual keys for the window and application commands;
    // editing keys stay with the web view, which handles them itself.
    static const std::map<PredefinedMenuItem, const char*> keys = {
        {PredefinedMenuItem::Quit, "<Control>q"},
        {PredefinedMenuItem::CloseWindow, "<Control>w"},
        {PredefinedMenuItem::FullScreen, "F11"}};
    if (auto it = keys.find(node.predefined); it != keys.end()) {
      accel = it->second;
      action = "app." + predefined_action_name(node.predefined);
    }
  }
  if (!accel) return;
  // GTK takes a null-terminated list, and this call replaces any keys already bound to the action.
  const char* accels[] = {accel->c_str(), nullptr};
  gtk_application_set_accels_for_action(app, action.c_str(), accels);
  c.accelerated_actions.push_back(action);
}

}  // namespace

// Created on first use; the back pointer lets the controller reach the backend.
MenuController& menu_controller(GtkBackend& backend) {
  if (!backend.menus) {
    backend.menus = std::make_shared<MenuController>();
    backend.menus->backend = &backend;
  }
  return *backend.menus;
}

Status GtkBackend::create_menu_node(MenuNode& node) {
  switch (node.kind) {
    case MenuNodeKind::Command: {
      // The accelerator is checked by parsing its GTK text, and the node gets no native object if
      // that fails.
      if (node.accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        if (!gtk_accelerator_parse(gtk_accelerator_text(*node.accelerator).c_str(), &key, &mods)) {
          return fail("accelerator \"" + node.accelerator->text + "\" has no GTK equivalent");
        }
      }
      node.native = hold(g_menu_item_new(node.text.c_str(), command_action(node.id, node.enabled).c_str()));
      return {};
    }
    case MenuNodeKind::Predefined: {
      // A separator gets no native object; build_sections recognises it by kind.
      if (node.predefined == PredefinedMenuItem::Separator) return {};
      std::string action = "app." + predefined_action_name(node.predefined);
      node.native = hold(g_menu_item_new(node.text.c_str(), action.c_str()));
      return {};
    }
    case MenuNodeKind::Submenu:
      // GTK cannot grey out a submenu title in a menu model.
      if (!node.enabled) return fail("submenu \"" + node.text + "\": GTK menus cannot disable a submenu");
      node.native = hold(build_sections(node.children));
      return {};
    // The bar is not held yet, so the error path must drop it by hand.
    case MenuNodeKind::MenuBar: {
      GMenu* bar = g_menu_new();
      for (const auto& child : node.children) {
        if (child->kind != MenuNodeKind::Submenu) {
          g_object_unref(bar);
          return fail("a menu bar holds submenus only");
        }
        g_menu_append_submenu(bar, child->text.c_str(), G_MENU_MODEL(menu_of(*child)));
      }
      node.native = hold(bar);
      return {};
    }
  }
  return fail("unknown menu entry");
}

Status GtkBackend::set_windows_menu(const AppHandle& app, const MenuNode& submenu) {
  // A node whose native object was never made is refused as well.
  if (submenu.kind != MenuNodeKind::Submenu || !menu_of(submenu)) return fail("the windows menu must be a submenu");
  auto& c = menu_controller(*this);
  c.app = app.shared_state();
  install_menu_actions(c);
  GMenu* target = menu_of(submenu);
  // Setting the same submenu again changes nothing.
  if (c.windows_menu.get() == target) return {};
  if (!c.window_list) c.window_list = GObjectPtr<GMenu>::adopt(g_menu_new());
  if (GMenu* old = c.windows_menu.get()) {
    // The list is the last section of the menu that held it.
    g_menu_remove(old, g_menu_model_get_n_items(G_MENU_MODEL(old)) - 1);
  }
  g_menu_append_section(target, nullptr, G_MENU_MODEL(c.window_list.get()));
  // The node still owns the menu, so this adds a reference instead of taking one over.
  c.windows_menu = GObjectPtr<GMenu>::retain(target);
  watch_windows(c);
  rebuild_window_list(c);
  return {};
}

Status GtkBackend::set_app_menu(const AppHandle& app, const MenuNode& menu) {
  if (menu.kind != MenuNodeKind::MenuBar || !menu_of(menu)) return fail("the application menu must be a menu bar");
  auto& c = menu_controller(*this);
  c.app = app.shared_state();
  install_menu_actions(c);
  // Keys from the previous menu are cleared first, so a command that was removed loses its key.
  for (const auto& action : c.accelerated_actions) {
    const char* none[] = {nullptr};
    gtk_application_set_accels_for_action(application(), action.c_str(), none);
  }
  c.accelerated_actions.clear();
  c.commands.clear();
  collect_commands(menu, c, application());
  // One menubar object is given to the application once; later calls only replace its contents, so
  // GTK keeps the same model.
  if (!c.menubar) {
    c.menubar = GObjectPtr<GMenu>::adopt(g_menu_new());
    gtk_application_set_menubar(application(), G_MENU_MODEL(c.menubar.get()));
    // A window takes the application's menubar when it is realised or when
    // this setting changes; windows shown before now are told to look again.
    g_object_notify(G_OBJECT(gtk_settings_get_default()), "gtk-shell-shows-menubar");
  }
  g_menu_remove_all(c.menubar.get());
  // The whole menu bar goes in as a single section of the persistent menubar.
  g_menu_append_section(c.menubar.get(), nullptr, G_MENU_MODEL(menu_of(menu)));
  watch_windows(c);
  return {};
}

}  // namespace trellis::gtk
