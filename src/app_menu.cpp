// The application menu: five submenus built in a fixed order, and the
// handler that sends the shell's commands to the right window.
#include "app_menu.hpp"

#include <optional>
#include <vector>

#include "trellis/window.hpp"
#include "update_check.hpp"

namespace sorrelkite {
namespace {

using trellis::PredefinedMenuItem;

// Runs each creation in turn, stopping at the first error, so that the
// order of creation reads straight from the calls below.
class MenuMaker {
 public:
  // The handle is held by reference, so a maker must not outlive the handle it was given.
  explicit MenuMaker(const trellis::AppHandle& app) : app_(app) {}

  // Once any creation has failed, this returns none without calling the framework. The item is
  // always created enabled, with an optional accelerator such as "CmdOrCtrl+P".
  std::optional<trellis::MenuItem> command(const char* id, const char* text, std::optional<std::string> accel) {
    if (!ok()) return std::nullopt;
    return keep(trellis::menu_item_new(app_, id, text, true, std::move(accel)));
  }
  // The empty default text is what separator() relies on.
  std::optional<trellis::MenuItem> predefined(PredefinedMenuItem kind, const char* text = "") {
    if (!ok()) return std::nullopt;
    return keep(trellis::menu_item_new(app_, kind, text));
  }
  std::optional<trellis::MenuItem> separator() { return predefined(PredefinedMenuItem::Separator); }

  // Once ok() holds, every item this maker has created so far exists. Each element can therefore
  // be dereferenced unchecked, provided all items came from this maker before the call.
  std::optional<trellis::Submenu> submenu(const char* title, std::vector<std::optional<trellis::MenuItem>> items) {
    if (!ok()) return std::nullopt;
    std::vector<trellis::MenuItem> made;
    for (auto& item : items) made.push_back(std::move(*item));
    auto sub = trellis::submenu_new(app_, title, true, std::move(made));
    // A failed submenu is recorded like a failed item, so every later call on the maker also
    // returns none.
    if (!sub) {
      error_ = sub.error();
      return std::nullopt;
    }
    return std::move(*sub);
  }

  // Every creation method checks this first, so error_ is written at most once and keeps the first
  // failure.
  bool ok() const { return !error_.has_value(); }
  // An empty status means every creation so far succeeded.
  trellis::Status status() const {
    if (error_) return trellis::Unexpected<trellis::Error>{*error_};
    return {};
  }

 private:
  // Unwraps a framework result and records its error, so that one failure stops the rest of the
  // chain.
  std::optional<trellis::MenuItem> keep(trellis::Result<trellis::MenuItem> item) {
    if (!item) {
      error_ = item.error();
      return std::nullopt;
    }
    return std::move(*item);
  }

  const trellis::AppHandle& app_;
  std::optional<trellis::Error> error_;
};

// Returns the first focused window in the framework's listing order. If none is focused, it falls
// back to the window labelled "main", which may itself be absent.
std::optional<trellis::WebviewWindow> command_target(const trellis::AppHandle& app) {
  for (auto& window : trellis::list_webview_windows(app)) {
    auto focused = trellis::is_window_focused(window);
    // A window that cannot say counts as not focused.
    if (focused && *focused) return window;
  }
  return trellis::find_webview_window(app, "main");
}

}  // namespace

// Each creation short-circuits after a failure, so the calls below can run unchecked until the
// single check after the last submenu.
trellis::Status install_app_menu(const trellis::AppHandle& app) {
  MenuMaker m(app);

  auto about = m.predefined(PredefinedMenuItem::About, "关于 Sorrelkite");
  auto check_update = m.command("check-update", "检查更新…", std::nullopt);
  auto sep1 = m.separator();
  auto services = m.predefined(PredefinedMenuItem::Services, "服务");
  auto sep2 = m.separator();
  auto hide = m.predefined(PredefinedMenuItem::Hide, "隐藏 Sorrelkite");
  auto hide_others = m.predefined(PredefinedMenuItem::HideOthers, "隐藏其他");
  auto show_all = m.predefined(PredefinedMenuItem::ShowAll, "全部显示");
  auto sep3 = m.separator();
  auto quit = m.predefined(PredefinedMenuItem::Quit, "退出 Sorrelkite");
  auto app_submenu = m.submenu(
      "Sorrelkite", {about, check_update, sep1, services, sep2, hide, hide_others, show_all, sep3, quit});

  // The print item is made first and placed last.
  auto print = m.command("print", "打印…", "CmdOrCtrl+P");
  auto close_window = m.predefined(PredefinedMenuItem::CloseWindow, "关闭窗口");
  auto file_sep = m.separator();
  // Position comes from this list, not from creation order, so the print item shows below the
  // separator.
  auto file_submenu = m.submenu("文件", {close_window, file_sep, print});

  auto undo = m.predefined(PredefinedMenuItem::Undo, "撤销");
  auto redo = m.predefined(PredefinedMenuItem::Redo, "重做");
  auto edit_sep = m.separator();
  auto cut = m.predefined(PredefinedMenuItem::Cut, "剪切");
  auto copy = m.predefined(PredefinedMenuItem::Copy, "拷贝");
  auto paste = m.predefined(PredefinedMenuItem::Paste, "粘贴");
  auto select_all = m.predefined(PredefinedMenuItem::SelectAll, "全选");
  auto edit_submenu = m.submenu("编辑", {undo, redo, edit_sep, cut, copy, paste, select_all});

  auto reload = m.command("reload", "重新载入页面", "CmdOrCtrl+R");
  auto view_sep = m.separator();
  auto full_screen = m.predefined(PredefinedMenuItem::FullScreen, "进入全屏幕");
  auto view_submenu = m.submenu("显示", {reload, view_sep, full_screen});

  auto minimize = m.predefined(PredefinedMenuItem::Minimize, "最小化");
  auto zoom = m.predefined(PredefinedMenuItem::Zoom, "缩放");
  auto window_sep = m.separator();
  auto front = m.predefined(PredefinedMenuItem::BringAllToFront, "前置全部窗口");
  auto window_submenu = m.submenu("窗口", {minimize, zoom, window_sep, front});
  // Past this check every optional below holds a value, so the dereferences are valid; a failure
  // returns the first error recorded.
  if (!m.ok()) return m.status();

  // Marked before the menu bar exists.
  if (auto st = trellis::set_windows_menu(app, *window_submenu); !st) return st;

  // The submenus appear on the bar left to right in this order: application, 文件, 编辑, 显示, 窗口.
  auto bar = trellis::submenu_new(app, {*app_submenu, *file_submenu, *edit_submenu, *view_submenu, *window_submenu});
  if (!bar) return trellis::Unexpected<trellis::Error>{bar.error()};
  if (auto st = trellis::set_app_menu(app, *bar); !st) return st;

  // If any earlier step failed, the handler is never registered.
  trellis::add_menu_event_handler(app, menu_event_handler);
  return {};
}

void menu_event_handler(const trellis::AppHandle& app, trellis::MenuEvent event) {
  // The target is chosen before the identifier is read.
  auto target = command_target(app);
  // With no target window even "check-update" is dropped, although the update check does not use
  // the target.
  if (!target) return;
  // These identifiers must match the ids passed to command(). Predefined items fall through every
  // branch.
  if (event.id == "print") {
    (void)trellis::print_webview(*target);
  } else if (event.id == "reload") {
    (void)trellis::reload_webview(*target);
  } else if (event.id == "check-update") {
    // The check is started whichever window is the target.
    spawn_update_check(app, UpdateCheckMode::UserRequested);
  }
}

}  // namespace sorrelkite
