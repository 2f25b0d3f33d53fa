// The application menu of the GTK backend: its controller, the predefined
// items' actions and the live list of open windows.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backends/gtk/gtk_backend.hpp"

namespace trellis::gtk {

// Per-application menu state; lives as long as the backend.
struct MenuController {
  GtkBackend* backend = nullptr;
  std::weak_ptr<AppState> app;
  bool actions_installed = false;
  bool watching_windows = false;
  // The identifiers of the installed menu's enabled commands: the only
  // ones whose activation becomes a menu event.
  std::set<std::string> commands;
  // Detailed action names that carry accelerators of the installed menu.
  std::vector<std::string> accelerated_actions;
  // The section that lists the open windows, and the submenu holding it.
  GObjectPtr<GMenu> window_list;
  GObjectPtr<GMenu> windows_menu;
  // The application's menubar for good: each installed menu bar becomes
  // its one section, so windows follow a replacement on their own.
  GObjectPtr<GMenu> menubar;
  // Windows hidden by the hide item, shown again by show-all or re-open.
  std::vector<GObjectPtr<GtkWindow>> hidden_by_hide;
  GtkWindow* about = nullptr;  // weak
};

MenuController& menu_controller(GtkBackend& backend);

// "predefined-about" etc.; empty for the separator.
std::string predefined_action_name(PredefinedMenuItem kind);
// The application's actions: menu commands, predefined items, open windows.
void install_menu_actions(MenuController& controller);
// Starts keeping the window list (and every window's menu bar) up to date.
void watch_windows(MenuController& controller);
void rebuild_window_list(MenuController& controller);
// Shows again the windows that the hide item hid, the one used last on top.
void show_windows_hidden_by_hide(MenuController& controller);

// The window the user acts on: the application's active window, if shown.
GtkWindow* active_window(MenuController& controller);
WebKitWebView* web_view_of(MenuController& controller, GtkWindow* window);
void show_about_dialog(MenuController& controller);

}  // namespace trellis::gtk
