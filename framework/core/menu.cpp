// Menus: items, submenus and the menu bar are checked here once, given
// their native objects by the backend, and installed on the main thread.
#include "core/app_state.hpp"
#include "core/menu_events.hpp"
#include "trellis/menu.hpp"

namespace trellis {

std::string_view predefined_menu_item_name(PredefinedMenuItem kind) {
  switch (kind) {
    case PredefinedMenuItem::About: return "about";
    case PredefinedMenuItem::Services: return "services";
    case PredefinedMenuItem::Hide: return "hide";
    case PredefinedMenuItem::HideOthers: return "hide-others";
    case PredefinedMenuItem::ShowAll: return "show-all";
    case PredefinedMenuItem::Quit: return "quit";
    case PredefinedMenuItem::CloseWindow: return "close-window";
    case PredefinedMenuItem::Undo: return "undo";
    case PredefinedMenuItem::Redo: return "redo";
    case PredefinedMenuItem::Cut: return "cut";
    case PredefinedMenuItem::Copy: return "copy";
    case PredefinedMenuItem::Paste: return "paste";
    case PredefinedMenuItem::SelectAll: return "select-all";
    case PredefinedMenuItem::FullScreen: return "full-screen";
    case PredefinedMenuItem::Minimize: return "minimize";
    case PredefinedMenuItem::Zoom: return "zoom";
    case PredefinedMenuItem::BringAllToFront: return "bring-all-to-front";
    case PredefinedMenuItem::Separator: return "separator";
  }
  // This is reached only for a value outside the enumerators.
  return "unknown";
}

namespace {

Status require_main_thread(const AppHandle& app, std::string_view what) {
  // The check asks the backend which thread is current.
  if (!app.state().backend->on_main_thread()) {
    return fail(std::string(what) + " can only be used on the main thread");
  }
  return {};
}

// Hands the node to the backend for its native objects, then freezes it.
Result<std::shared_ptr<const MenuNode>> realise(const AppHandle& app, MenuNode node) {
  // If the backend fails, the node is dropped and its error is returned. On success the node is
  // shared as const, so it cannot change after the backend has seen it.
  if (auto st = app.state().backend->create_menu_node(node); !st) return Unexpected<Error>{st.error()};
  return std::shared_ptr<const MenuNode>(std::make_shared<MenuNode>(std::move(node)));
}

}  // namespace

Result<MenuItem> menu_item_new(const AppHandle& app, std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator) {
  // Each constructor checks the thread first, before any other validation.
  if (auto st = require_main_thread(app, "menu items"); !st) return Unexpected<Error>{st.error()};
  // An item without an identifier could not be told apart in its events.
  if (id.empty()) return fail("a menu item needs an identifier");
  MenuNode node;
  node.kind = MenuNodeKind::Command;
  node.id = std::move(id);
  node.text = std::move(text);
  node.enabled = enabled;
  if (accelerator) {
    auto parsed = parse_accelerator(*accelerator);
    // A bad accelerator fails the whole item, and the parser's message is prefixed with the item's
    // id.
    if (!parsed) return fail("menu item \"" + node.id + "\": " + parsed.error().message);
    node.accelerator = std::move(*parsed);
  }
  auto made = realise(app, std::move(node));
  if (!made) return Unexpected<Error>{made.error()};
  return MenuItem(std::move(*made));
}

Result<MenuItem> menu_item_new(const AppHandle& app, PredefinedMenuItem kind, std::string text) {
  if (auto st = require_main_thread(app, "menu items"); !st) return Unexpected<Error>{st.error()};
  MenuNode node;
  node.kind = MenuNodeKind::Predefined;
  node.predefined = kind;
  // A separator keeps no text; the `text` argument is ignored for it.
  if (kind != PredefinedMenuItem::Separator) node.text = std::move(text);
  auto made = realise(app, std::move(node));
  if (!made) return Unexpected<Error>{made.error()};
  return MenuItem(std::move(*made));
}

Result<Submenu> submenu_new(const AppHandle& app, std::string title, bool enabled, std::vector<MenuItem> items) {
  if (auto st = require_main_thread(app, "submenus"); !st) return Unexpected<Error>{st.error()};
  MenuNode node;
  node.kind = MenuNodeKind::Submenu;
  node.text = std::move(title);
  node.enabled = enabled;
  // Children share the items' nodes rather than copying them, so one item can sit in several
  // submenus.
  for (auto& item : items) node.children.push_back(item.shared_node());
  auto made = realise(app, std::move(node));
  if (!made) return Unexpected<Error>{made.error()};
  return Submenu(std::move(*made));
}

// This overload builds a menu bar from submenus and returns a Menu, not a Submenu.
Result<Menu> submenu_new(const AppHandle& app, std::vector<Submenu> submenus) {
  if (auto st = require_main_thread(app, "menu bars"); !st) return Unexpected<Error>{st.error()};
  MenuNode node;
  node.kind = MenuNodeKind::MenuBar;
  for (auto& s : submenus) node.children.push_back(s.shared_node());
  auto made = realise(app, std::move(node));
  if (!made) return Unexpected<Error>{made.error()};
  return Menu(std::move(*made));
}

Status set_windows_menu(const AppHandle& app, const Submenu& submenu) {
  if (auto st = require_main_thread(app, "the windows menu"); !st) return st;
  auto& state = app.state();
  // The state is updated only after the backend accepts the submenu, so on failure the previous
  // windows menu stays recorded.
  if (auto st = state.backend->set_windows_menu(app, submenu.node()); !st) return st;
  // Storing the submenu keeps its node alive while it is installed.
  state.windows_menu = submenu;
  return {};
}

Status set_app_menu(const AppHandle& app, const Menu& menu) {
  if (auto st = require_main_thread(app, "the application menu"); !st) return st;
  auto& state = app.state();
  if (auto st = state.backend->set_app_menu(app, menu.node()); !st) return st;
  // The same order applies here: if the backend refuses, the old menu stays.
  state.app_menu = menu;  // releases the menu installed before
  return {};
}

void add_menu_event_handler(const AppHandle& app, MenuEventHandler handler) {
  // An empty handler is dropped and never registered.
  if (!handler) return;
  auto& state = app.state();
  std::lock_guard lock(state.menu_handlers_mutex);
  // Handlers are held as shared_ptr so that delivery can copy the list cheaply.
  state.menu_handlers.push_back(std::make_shared<MenuEventHandler>(std::move(handler)));
}

void deliver_menu_event(const AppHandle& app, std::string id) {
  std::vector<std::shared_ptr<MenuEventHandler>> handlers;
  {
    std::lock_guard lock(app.state().menu_handlers_mutex);
    handlers = app.state().menu_handlers;  // a handler may add another
  }
  // Handlers run outside the lock, in the order they were added. A handler added during delivery
  // first runs on the next event.
  for (auto& h : handlers) (*h)(app, MenuEvent{id});
}

}  // namespace trellis
