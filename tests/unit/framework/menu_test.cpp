// The framework's menus: accelerator text, item checks, installing and
// replacing the application menu, and menu-event delivery.
#include <gtest/gtest.h>

#include <thread>

#include "trellis/headless.hpp"
#include "trellis/menu.hpp"

#include "headless_app_test.hpp"

namespace {

namespace hl = trellis::headless;

// One accelerator text and what its parse must give: the five modifier flags and the key in its
// canonical spelling.
struct AcceleratorCase {
  std::string text;
  bool command_or_control, control, shift, alt, super;
  std::string key;
};

// Modifier names match without regard to case, and the key is normalised. For example,
// "cmdorctrl+r" sets only command_or_control and gives key "R", "Option" sets alt, "pageup"
// becomes "PageUp", and "Return" becomes "Enter". A single key with no modifier, as in "F24", is
// valid too.
TEST(Accelerator, ReadsModifiersAndOneKey) {
  const std::vector<AcceleratorCase> cases = {
      {"CmdOrCtrl+P", true, false, false, false, false, "P"},
      {"cmdorctrl+r", true, false, false, false, false, "R"},
      {"CommandOrControl+Shift+Z", true, false, true, false, false, "Z"},
      {"Ctrl+Alt+Delete", false, true, false, true, false, "Delete"},
      {"Super+Option+F11", false, false, false, true, true, "F11"},
      {"Shift+pageup", false, false, true, false, false, "PageUp"},
      {"Control+Return", false, true, false, false, false, "Enter"},
      {"F24", false, false, false, false, false, "F24"},
      {"CmdOrCtrl+1", true, false, false, false, false, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = trellis::parse_accelerator(c.text);
    ASSERT_TRUE(a) << a.error().message;
    // The parsed accelerator keeps the text exactly as written, so "cmdorctrl+r" stays lower-case
    // here while its key reads "R".
    EXPECT_EQ(a->text, c.text);
    // The five flags are compared as one tuple, so a failure shows all of them side by side.
    EXPECT_EQ(std::tuple(a->command_or_control, a->control, a->shift, a->alt, a->super),
              std::tuple(c.command_or_control, c.control, c.shift, c.alt, c.super));
    EXPECT_EQ(a->key, c.key);
  }
}

// Each string breaks one rule. The cases are: no key at all, an empty part before or after a '+',
// an unknown modifier, a repeated modifier, a multi-letter key that is no named key, a function
// key outside the accepted range (F11 and F24 pass above, F0 and F25 fail), a non-ASCII key, and a
// trailing '+'.
TEST(Accelerator, RefusesWhatNamesNoKey) {
  for (const char* text : {"", "CmdOrCtrl", "CmdOrCtrl+", "+P", "Hyper+P", "CmdOrCtrl+CmdOrCtrl+P", "Ctrl+PP",
                           "F0", "F25", "Ctrl+Ö", "Ctrl+P+"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(trellis::parse_accelerator(text));
  }
}

// Starts a headless app with only an identifier for each test. Menu calls made on the test's own
// thread succeed, so that thread counts as the app's main thread.
class MenuApi : public trellis_test::HeadlessAppTest<> {
 protected:
  void SetUp() override {
    trellis::AppContext context;
    context.config.identifier = "org.example.menutest";
    start_app(std::move(context));
  }

  // Builds a three-level bar: one enabled item whose identifier and label are both `id`, inside a
  // submenu labelled "Sub", inside the top-level menu. gtest's ASSERT macros work only in void
  // functions, so this helper records failures with EXPECT.
  trellis::Menu bar_with(const std::string& id) {
    auto item = trellis::menu_item_new(handle(), id, id, true, std::nullopt);
    EXPECT_TRUE(item);
    auto sub = trellis::submenu_new(handle(), "Sub", true, {*item});
    EXPECT_TRUE(sub);
    // This overload takes only submenus and no label; its result is the top-level bar that
    // set_app_menu installs.
    auto bar = trellis::submenu_new(handle(), std::vector<trellis::Submenu>{*sub});
    EXPECT_TRUE(bar);
    return *bar;
  }
};

// Menu items are checked when they are made. An empty identifier is refused, and an accelerator
// with no valid key is refused with a message naming both the item and the accelerator text.
TEST_F(MenuApi, ItemsAreCheckedWhenMade) {
  auto no_id = trellis::menu_item_new(handle(), "", "Text", true, std::nullopt);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message, "a menu item needs an identifier");
  auto bad_key = trellis::menu_item_new(handle(), "go", "Go", true, "CmdOrCtrl+Nope");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().message, "menu item \"go\": accelerator \"CmdOrCtrl+Nope\": no valid key at its end");

  auto disabled = trellis::menu_item_new(handle(), "go", "Go", false, std::nullopt);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->node().enabled);
  // The predefined-item overload takes a text that the separator discards.
  auto separator = trellis::menu_item_new(handle(), trellis::PredefinedMenuItem::Separator, "ignored");
  ASSERT_TRUE(separator);
  EXPECT_EQ(separator->node().text, "") << "a separator has no label";
}

// Calls made from any other thread fail with a message for each kind of object instead of running.
// The refused set_app_menu leaves no menu installed.
TEST_F(MenuApi, MenusAreMadeAndInstalledOnTheMainThreadOnly) {
  auto bar = bar_with("a");
  std::vector<std::string> errors;
  std::thread worker([&] {
    auto item = trellis::menu_item_new(handle(), "x", "X", true, std::nullopt);
    // An empty string stands for success, so the vector is compared in order against exactly the
    // three refusal messages.
    errors.push_back(item ? "" : item.error().message);
    auto sub = trellis::submenu_new(handle(), "S", true, {});
    errors.push_back(sub ? "" : sub.error().message);
    auto st = trellis::set_app_menu(handle(), bar);
    errors.push_back(st ? "" : st.error().message);
  });
  // Joining before reading `errors` ensures the worker has finished writing it.
  worker.join();
  EXPECT_EQ(errors, (std::vector<std::string>{"menu items can only be used on the main thread",
                                              "submenus can only be used on the main thread",
                                              "the application menu can only be used on the main thread"}));
  EXPECT_FALSE(hl::installed_app_menu(handle()));
}

// The framework keeps its own reference to the installed menu's node. The weak pointer outlives
// the local `a` and expires only once `b` replaces it.
TEST_F(MenuApi, InstallingAMenuReleasesTheOneBefore) {
  std::weak_ptr<const trellis::MenuNode> first;
  {
    auto a = bar_with("a");
    // A weak pointer watches the node without keeping it alive, so its expiry shows whether
    // anything else still holds the node.
    first = a.shared_node();
    ASSERT_TRUE(trellis::set_app_menu(handle(), a));
  }
  EXPECT_FALSE(first.expired()) << "the framework holds the installed menu";
  auto b = bar_with("b");
  ASSERT_TRUE(trellis::set_app_menu(handle(), b));
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(hl::installed_app_menu(handle())->shared_node(), b.shared_node());

  // A failed installation keeps the installed menu.
  hl::fail_operation(handle(), "set_app_menu");
  EXPECT_FALSE(trellis::set_app_menu(handle(), bar_with("c")));
  EXPECT_EQ(hl::installed_app_menu(handle())->shared_node(), b.shared_node());
}

// For each activation, the handlers run in the order they were added, on the main thread, and each
// receives the item's identifier. Two activations therefore give four calls, grouped by event
// rather than by handler.
TEST_F(MenuApi, EveryHandlerGetsEachEventWithItsIdentifier) {
  std::vector<std::string> seen;
  trellis::add_menu_event_handler(handle(), [&](const trellis::AppHandle& app, trellis::MenuEvent e) {
    EXPECT_TRUE(trellis::is_main_thread(app));
    seen.push_back("1:" + e.id);
  });
  trellis::add_menu_event_handler(handle(), [&](const trellis::AppHandle&, trellis::MenuEvent e) {
    seen.push_back("2:" + e.id);
  });
  // The check follows right after these calls with no pump, so each activation must reach both
  // handlers before it returns.
  hl::activate_menu_item(handle(), "print");
  hl::activate_menu_item(handle(), "check-update");
  EXPECT_EQ(seen, (std::vector<std::string>{"1:print", "2:print", "1:check-update", "2:check-update"}));
}

}  // namespace
