// The application menu: items, submenus, the menu bar, the windows menu
// and menu events. Menus are built and installed on the main thread; once
// made, an item never changes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/app.hpp"
#include "trellis/result.hpp"

namespace trellis {

// Items whose action the framework carries out itself. Separator is the
// separator line.
enum class PredefinedMenuItem {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Zoom,
  BringAllToFront,
  Separator,
};

// A lower-case name of the kind ("about", "hide-others", "separator").
std::string_view predefined_menu_item_name(PredefinedMenuItem kind);

// A key combination such as "CmdOrCtrl+Shift+P": modifiers, then one key.
// "CmdOrCtrl" is the platform's command modifier (Ctrl off macOS).
struct Accelerator {
  bool command_or_control = false;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // Canonical key name: "A".."Z", "0".."9", "F1".."F24" or a named key
  // ("Enter", "Space", "Tab", "Escape", "Backspace", "Delete", "Insert",
  // "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right",
  // "Plus", "Minus", "Comma", "Period", "Slash", "Equal").
  std::string key;
  std::string text;  // as the application gave it
};

Result<Accelerator> parse_accelerator(std::string_view text);

enum class MenuNodeKind { Command, Predefined, Submenu, MenuBar };

// What an item, a submenu or the menu bar is. Applications read it; the
// framework and its backend fill it in.
struct MenuNode {
  MenuNodeKind kind = MenuNodeKind::Command;
  std::string id;    // Command: the identifier reported by its menu events
  std::string text;  // Command, Predefined: the label; Submenu: the title
  bool enabled = true;
  std::optional<Accelerator> accelerator;                  // Command
  PredefinedMenuItem predefined = PredefinedMenuItem::Separator;  // Predefined
  std::vector<std::shared_ptr<const MenuNode>> children;   // Submenu, MenuBar
  std::shared_ptr<void> native;                            // the backend's objects
};

// Handles; copies refer to the same node.
class MenuHandle {
 public:
  explicit MenuHandle(std::shared_ptr<const MenuNode> node) : node_(std::move(node)) {}
  const MenuNode& node() const { return *node_; }
  const std::shared_ptr<const MenuNode>& shared_node() const { return node_; }

 private:
  std::shared_ptr<const MenuNode> node_;
};

class MenuItem : public MenuHandle {
  using MenuHandle::MenuHandle;
};

// A submenu is also an item of the submenu or menu bar that holds it.
class Submenu : public MenuItem {
  using MenuItem::MenuItem;
};

// The menu bar: a handle of its own, so that it is no item of a submenu.
class Menu : public MenuHandle {
  using MenuHandle::MenuHandle;
};

// A normal item. The identifier must not be empty; the accelerator, when
// given, must parse.
Result<MenuItem> menu_item_new(const AppHandle& app, std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator);
// A predefined item with its label (a separator has none).
Result<MenuItem> menu_item_new(const AppHandle& app, PredefinedMenuItem kind, std::string text = {});
// A submenu with its title and items in order.
Result<Submenu> submenu_new(const AppHandle& app, std::string title, bool enabled, std::vector<MenuItem> items);
// The menu bar: its submenus in order.
Result<Menu> submenu_new(const AppHandle& app, std::vector<Submenu> submenus);

// Makes `submenu` the application's windows menu: the framework ends it
// with the list of open windows.
Status set_windows_menu(const AppHandle& app, const Submenu& submenu);
// Installs `menu` as the application menu of every window, replacing and
// releasing the one installed before.
Status set_app_menu(const AppHandle& app, const Menu& menu);

struct MenuEvent {
  std::string id;  // the activated item's identifier
};
using MenuEventHandler = std::function<void(const AppHandle&, MenuEvent)>;

// The handler runs on the main thread for every menu event of the
// application, for as long as the application lives.
void add_menu_event_handler(const AppHandle& app, MenuEventHandler handler);

}  // namespace trellis
