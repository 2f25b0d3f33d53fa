// The application menu: its structure and creation order as installed, the
// failures of its step, and where menu commands go.
#include <gtest/gtest.h>

#include <functional>

#include "app_menu.hpp"
#include "app_origin.hpp"
#include "shell_fixture.hpp"

namespace sorrelkite {
namespace {

namespace hl = trellis::headless;
using testing::ShellTest;

// One line per item: "kind|text|identifier|accelerator" for commands,
// "kind|text" for predefined items, "separator" for separators.
std::string describe(const trellis::MenuNode& node) {
  // Turns one node into the one-line form used in kMenu, choosing the format by the node's kind.
  switch (node.kind) {
    case trellis::MenuNodeKind::Command:
      // A command without an accelerator shows "none", so an accelerator added later or a missing
      // one shows up in the comparison.
      return "command|" + node.text + "|" + node.id + "|" + (node.accelerator ? node.accelerator->text : "none");
    case trellis::MenuNodeKind::Predefined:
      // Separators carry no text in the description, so every separator reads just "separator".
      if (node.predefined == trellis::PredefinedMenuItem::Separator) return "separator";
      return std::string(trellis::predefined_menu_item_name(node.predefined)) + "|" + node.text;
    case trellis::MenuNodeKind::Submenu: return "submenu|" + node.text;
    case trellis::MenuNodeKind::MenuBar: return "menu bar";
  }
  // Reached only if the kind is none of the four handled above.
  return "?";
}

struct ExpectedSubmenu {
  std::string title;
  std::vector<std::string> items;
};

// Five submenus holding 10 + 3 + 7 + 3 + 4 = 27 items, 7 of them separators, matching the totals
// checked below.
const std::vector<ExpectedSubmenu> kMenu = {
    {"Sorrelkite",
     {"about|关于 Sorrelkite", "command|检查更新…|check-update|none", "separator", "services|服务", "separator",
      "hide|隐藏 Sorrelkite", "hide-others|隐藏其他", "show-all|全部显示", "separator", "quit|退出 Sorrelkite"}},
    {"文件", {"close-window|关闭窗口", "separator", "command|打印…|print|CmdOrCtrl+P"}},
    {"编辑",
     {"undo|撤销", "redo|重做", "separator", "cut|剪切", "copy|拷贝", "paste|粘贴", "select-all|全选"}},
    {"显示", {"command|重新载入页面|reload|CmdOrCtrl+R", "separator", "full-screen|进入全屏幕"}},
    {"窗口", {"minimize|最小化", "zoom|缩放", "separator", "bring-all-to-front|前置全部窗口"}},
};

TEST_F(ShellTest, MenuBarHasTheFiveSubmenusWithTheirItemsInOrder) {
  build_and_start();
  auto menu = hl::installed_app_menu(handle());
  ASSERT_TRUE(menu) << "no application menu installed";
  const auto& bar = menu->node();
  ASSERT_EQ(bar.kind, trellis::MenuNodeKind::MenuBar);
  // ASSERT so the children[i] indexing below stays in bounds.
  ASSERT_EQ(bar.children.size(), kMenu.size());
  std::size_t items = 0, separators = 0;
  for (std::size_t i = 0; i < kMenu.size(); ++i) {
    const auto& sub = *bar.children[i];
    SCOPED_TRACE(kMenu[i].title);
    EXPECT_EQ(describe(sub), "submenu|" + kMenu[i].title);
    EXPECT_TRUE(sub.enabled);
    std::vector<std::string> got;
    for (const auto& child : sub.children) {
      got.push_back(describe(*child));
      if (child->kind == trellis::MenuNodeKind::Command) {
        // Enabled is checked only for command items, not for predefined items or separators.
        EXPECT_TRUE(child->enabled) << child->id;
      }
      // items counts every child, separators included.
      ++items;
      if (got.back() == "separator") ++separators;
    }
    EXPECT_EQ(got, kMenu[i].items);
  }
  EXPECT_EQ(items, 27u);
  EXPECT_EQ(separators, 7u);
}

TEST_F(ShellTest, EllipsesAreOneCharacterAndAcceleratorsMeanTheCommandKey) {
  build_and_start();
  auto menu = hl::installed_app_menu(handle());
  ASSERT_TRUE(menu);
  const auto& bar = menu->node();
  // The indices follow kMenu: item 1 of the first submenu, item 2 of 文件, and item 0 of 显示.
  const auto& check = *bar.children[0]->children[1];
  const auto& print = *bar.children[1]->children[2];
  const auto& reload = *bar.children[3]->children[0];
  EXPECT_EQ(check.text, "检查更新\u2026");
  EXPECT_EQ(print.text, "打印\u2026");
  for (const auto* node : {&print, &reload}) {
    ASSERT_TRUE(node->accelerator) << node->id;
    EXPECT_TRUE(node->accelerator->command_or_control);
    // Only command_or_control may be set; any other modifier fails.
    EXPECT_FALSE(node->accelerator->control || node->accelerator->shift || node->accelerator->alt ||
                 node->accelerator->super);
  }
  EXPECT_EQ(print.accelerator->key, "P");
  EXPECT_EQ(reload.accelerator->key, "R");
}

TEST_F(ShellTest, WindowMenuIsMarkedBeforeTheMenuBarExistsAndPrintIsMadeFirstInFile) {
  build_and_start();
  auto windows = hl::installed_windows_menu(handle());
  auto menu = hl::installed_app_menu(handle());
  ASSERT_TRUE(windows && menu);
  // The windows menu must be the same shared node as the fifth submenu, not a copy.
  EXPECT_EQ(windows->shared_node(), menu->node().children[4]) << "the windows menu is the \"窗口\" submenu itself";

  // Each submenu's items are made before the submenu itself. In 文件, print is made before
  // close-window even though it is shown third. set_windows_menu comes before menu_bar_new, and
  // set_app_menu comes last.
  const std::vector<std::string> expected = {
      "menu_item_new:about", "menu_item_new:check-update", "menu_item_new:separator", "menu_item_new:services",
      "menu_item_new:separator", "menu_item_new:hide", "menu_item_new:hide-others", "menu_item_new:show-all",
      "menu_item_new:separator", "menu_item_new:quit", "submenu_new:Sorrelkite",
      "menu_item_new:print", "menu_item_new:close-window", "menu_item_new:separator", "submenu_new:文件",
      "menu_item_new:undo", "menu_item_new:redo", "menu_item_new:separator", "menu_item_new:cut",
      "menu_item_new:copy", "menu_item_new:paste", "menu_item_new:select-all", "submenu_new:编辑",
      "menu_item_new:reload", "menu_item_new:separator", "menu_item_new:full-screen", "submenu_new:显示",
      "menu_item_new:minimize", "menu_item_new:zoom", "menu_item_new:separator",
      "menu_item_new:bring-all-to-front", "submenu_new:窗口",
      "set_windows_menu:窗口", "menu_bar_new:", "set_app_menu:"};
  EXPECT_EQ(hl::menu_operations(handle()), expected);
}

// A failing menu operation ends the step there; the set-up hook passes the
// error on, nothing is installed and no command handler is registered.
TEST_F(ShellTest, AFailedMenuOperationFailsTheSetUpHookAtOnce) {
  // The operation to fail, its key, and the message expected after the setup-hook prefix.
  struct Case {
    std::string operation, key, message;
  };
  const std::vector<Case> cases = {
      {"menu_item_new", "about", "the platform could not create the menu entry \"about\""},
      {"menu_item_new", "print", "the platform could not create the menu entry \"print\""},
      {"menu_item_new", "separator", "the platform could not create the menu entry \"separator\""},
      {"submenu_new", "窗口", "the platform could not create the menu entry \"窗口\""},
      {"set_windows_menu", "窗口", "the platform could not mark the windows menu"},
      {"menu_bar_new", "", "the platform could not create the menu entry \"\""},
      {"set_app_menu", "", "the platform could not install the application menu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + ":" + c.key);
    // Built but not started, so the failure is armed before the setup hook runs.
    build();
    hl::fail_operation(handle(), c.operation, c.key);
    auto st = hl::start(*app_, nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "error encountered during setup hook: " + c.message);
    auto ops = hl::menu_operations(handle());
    ASSERT_FALSE(ops.empty());
    // The last recorded operation is the failing one, so nothing was attempted after it.
    EXPECT_EQ(ops.back(), c.operation + ":" + c.key) << "nothing is made after the failing operation";
    EXPECT_FALSE(hl::installed_app_menu(handle()));
    hl::activate_menu_item(handle(), "reload");
    // Activating reload has no effect, which shows no command handler was left behind.
    EXPECT_EQ(hl::record(main_window()).reloads, 0) << "no menu handler may be registered";
    hl::shutdown(handle());
    // Shut down and drop the app so the next case builds from scratch.
    app_.reset();
  }
}

// Where "print" and "reload" go, and what happens with other identifiers.
class MenuCommands : public ShellTest {
 protected:
  trellis::WebviewWindow secondary() {
    // A second window labelled "page-0" on the app origin, used as the non-main target.
    auto url = trellis::Url::parse(std::string(APP_ORIGIN) + "/popup");
    auto w = trellis::build_webview_window(trellis::new_window_builder(handle(), "page-0", *url));
    EXPECT_TRUE(w) << w.error().message;
    return *w;
  }
};

TEST_F(MenuCommands, GoToTheFocusedWindowElseToMainEvenWhenHidden) {
  struct Case {
    std::string name;
    std::function<void(const trellis::WebviewWindow& main, const trellis::WebviewWindow& page)> arrange;
    // Label of the window that both commands are expected to reach.
    std::string target;  // label; empty: none
  };
  using W = const trellis::WebviewWindow&;
  const std::vector<Case> cases = {
      {"the secondary window is focused",
       [](W main, W page) {
         hl::set_focused(main, false);
         hl::set_focused(page, true);
       },
       "page-0"},
      {"the main window is focused",
       [](W main, W page) {
         hl::set_focused(page, false);
         hl::set_focused(main, true);
       },
       "main"},
      {"no window is focused and main is hidden",
       [](W main, W page) {
         hl::set_focused(page, false);
         ASSERT_TRUE(trellis::hide_window(main));
       },
       "main"},
      {"no window is focused and main is minimised",
       [](W main, W page) {
         hl::set_focused(main, false);
         hl::set_focused(page, false);
         hl::set_minimized(main, true);
       },
       "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build_and_start();
    auto main = main_window();
    auto page = secondary();
    c.arrange(main, page);
    // Visibility is read after arranging, so the check below compares before and after the
    // commands only.
    bool main_visible = hl::record(main).visible;
    // Clears earlier operations so only the two commands' operations are compared.
    hl::clear_operations(handle());
    hl::activate_menu_item(handle(), "print");
    hl::activate_menu_item(handle(), "reload");
    // One operation per command, in activation order, each carrying the same target label.
    EXPECT_EQ(hl::operations(handle()), (std::vector<std::string>{"print:" + c.target, "reload:" + c.target}));
    EXPECT_EQ(hl::record(main).visible, main_visible) << "a command never shows or hides a window";
    hl::shutdown(handle());
    app_.reset();
  }
}

TEST_F(MenuCommands, AWindowWhoseFocusQueryFailsIsPassedOver) {
  build_and_start();
  auto main = main_window();
  auto page = secondary();
  hl::set_focused(main, false);
  hl::set_focused(page, true);
  // page-0 is focused, but its focus query fails, so it is treated as not focused and reload falls
  // back to main.
  hl::fail_operation(handle(), "is_focused", "page-0");
  hl::clear_operations(handle());
  hl::activate_menu_item(handle(), "reload");
  EXPECT_EQ(hl::operations(handle()), std::vector<std::string>{"reload:main"});
}

TEST_F(MenuCommands, FailingPrintAndReloadAreIgnored) {
  build_and_start();
  hl::fail_operation(handle(), "print");
  hl::fail_operation(handle(), "reload");
  hl::activate_menu_item(handle(), "print");
  hl::activate_menu_item(handle(), "reload");
  hl::activate_menu_item(handle(), "reload");
  // The third activation still records reload:main, so an earlier failure does not stop later
  // events from being tried.
  EXPECT_EQ(hl::operations(handle()).back(), "reload:main") << "each event is tried anew";
  // Zero reloads, because every attempt was set to fail.
  EXPECT_EQ(hl::record(main_window()).reloads, 0);
}

TEST_F(MenuCommands, OtherIdentifiersChangeNothing) {
  build_and_start();
  secondary();
  hl::clear_operations(handle());
  // Near misses by case, trailing space or '_' in place of '-', plus identifiers of predefined
  // items and the empty string; none match a handled command.
  for (const char* id : {"Print", "RELOAD", "print ", "check_update", "about", "quit", "close-window", ""}) {
    hl::activate_menu_item(handle(), id);
  }
  // Lets any queued work run before checking that nothing happened.
  hl::pump(handle());
  EXPECT_TRUE(hl::operations(handle()).empty());
  EXPECT_TRUE(hl::dialogs(handle()).empty());
  EXPECT_EQ(hl::record(main_window()).prints + hl::record(main_window()).reloads, 0);
}

// Counts error dialogs titled "检查更新", the kind each failed user-requested check leaves.
bool update_dialogs_at_least(const trellis::AppHandle& app, std::size_t n) {
  std::size_t count = 0;
  for (const auto& d : hl::dialogs(app)) {
    if (d.title == "检查更新" && d.kind == trellis::MessageDialogKind::Error) ++count;
  }
  return count >= n;
}

TEST_F(MenuCommands, CheckUpdateTwiceStartsTwoUserRequestedChecks) {
  build_and_start();
  // No check can succeed in this build, so each user-requested check ends
  // in an error dialog of its own; the silent start-up check shows none.
  hl::activate_menu_item(handle(), "check-update");
  // Two activations must give two dialogs, so the second request is not merged into the first.
  hl::activate_menu_item(handle(), "check-update");
  EXPECT_TRUE(hl::pump_until(handle(), [&] { return update_dialogs_at_least(handle(), 2); }))
      << "two checks should each report their failure";
}

TEST_F(MenuCommands, WithoutAMainWindowAndNoFocusEveryCommandIsDropped) {
  // build() alone does not run the setup hook, so no main window exists and the menu is installed
  // by hand.
  build();  // no set-up hook: no main window
  ASSERT_TRUE(install_app_menu(handle()));
  auto page = secondary();
  hl::set_focused(page, false);
  hl::clear_operations(handle());
  for (const char* id : {"print", "reload", "check-update"}) hl::activate_menu_item(handle(), id);
  // With no focused window and no main window, every command is dropped before any operation is
  // recorded.
  EXPECT_TRUE(hl::operations(handle()).empty());

  // Once a main window exists the same command is carried out: one check,
  // so the dropped one never started.
  auto url = trellis::Url::parse(std::string(APP_ORIGIN) + "/");
  // Creating "main" afterwards gives the commands their fallback target.
  ASSERT_TRUE(trellis::build_webview_window(trellis::new_window_builder(handle(), "main", *url)));
  hl::activate_menu_item(handle(), "check-update");
  ASSERT_TRUE(hl::pump_until(handle(), [&] { return update_dialogs_at_least(handle(), 1); }))
      << "the check with a main window should report its failure";
  // Waits up to 1500 ms for a second dialog, which could appear only if the dropped check-update
  // had started a check after all.
  EXPECT_FALSE(hl::pump_until(handle(), [&] { return update_dialogs_at_least(handle(), 2); },
                              std::chrono::milliseconds(1500)))
      << "the dropped check-update started a check";
}

}  // namespace
}  // namespace sorrelkite
