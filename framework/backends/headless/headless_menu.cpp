// Menus of the headless backend: nodes are their own record, each menu
// operation is logged and can be made to fail, and tests deliver menu
// events as choosing an item would.
#include "backends/headless/headless_backend.hpp"
#include "core/menu_events.hpp"

namespace trellis::headless {
namespace {

// Gives the label that is logged and matched against registered failures. The menu bar's label is
// empty, so a failure for it is registered with an empty label.
std::string node_key(const MenuNode& node) {
  switch (node.kind) {
    case MenuNodeKind::Command: return node.id;
    case MenuNodeKind::Predefined: return std::string(predefined_menu_item_name(node.predefined));
    case MenuNodeKind::Submenu: return node.text;
    case MenuNodeKind::MenuBar: return "";
  }
  return "";
}

// Commands and predefined items share one operation name. A failure set for "menu_item_new"
// therefore hits either kind whose key matches.
std::string_view creation_name(MenuNodeKind kind) {
  switch (kind) {
    case MenuNodeKind::Command:
    case MenuNodeKind::Predefined: return "menu_item_new";
    case MenuNodeKind::Submenu: return "submenu_new";
    case MenuNodeKind::MenuBar: return "menu_bar_new";
  }
  return "";
}

void log_menu(HeadlessBackend& b, std::string_view op, const std::string& key) {
  std::lock_guard lock(b.mutex);
  // Each entry reads "op:key", for example "submenu_new:File".
  b.menu_ops.push_back(std::string(op) + ":" + key);
}

}  // namespace

Status HeadlessBackend::create_menu_node(MenuNode& node) {
  std::string op(creation_name(node.kind));
  std::string key = node_key(node);
  // Logged before the failure check, so a failed attempt still appears in menu_operations.
  log_menu(*this, op, key);
  if (failing(op, key)) return fail("the platform could not create the menu entry \"" + key + "\"");
  return {};
}

Status HeadlessBackend::set_windows_menu(const AppHandle&, const MenuNode& submenu) {
  log_menu(*this, "set_windows_menu", submenu.text);
  if (failing("set_windows_menu", submenu.text)) return fail("the platform could not mark the windows menu");
  return {};
}

Status HeadlessBackend::set_app_menu(const AppHandle&, const MenuNode&) {
  // This operation's key is always empty.
  log_menu(*this, "set_app_menu", "");
  if (failing("set_app_menu", "")) return fail("the platform could not install the application menu");
  return {};
}

// Goes through the same delivery as choosing the item would.
void activate_menu_item(const AppHandle& app, std::string id) { deliver_menu_event(app, std::move(id)); }

std::vector<std::string> menu_operations(const AppHandle& app) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  return b.menu_ops;
}

// Returns copies of the installed menus.
std::optional<Menu> installed_app_menu(const AppHandle& app) { return app.state().app_menu; }

std::optional<Submenu> installed_windows_menu(const AppHandle& app) { return app.state().windows_menu; }

}  // namespace trellis::headless
