// The set-up hook: the main window's description, call order and close
// handling.
#include <gtest/gtest.h>

#include "app_origin.hpp"
#include "setup_hook.hpp"
#include "shell_fixture.hpp"

namespace sorrelkite {
namespace {

namespace hl = trellis::headless;
using testing::ShellTest;

// Checks the main window's description against fixed values, then expects creation as the first
// recorded operation and focus as the second.
TEST_F(ShellTest, HookBuildsTheMainWindowAndFocusesIt) {
  build_and_start();
  auto rec = hl::record(main_window());
  EXPECT_EQ(rec.title, "Sorrelkite");
  EXPECT_EQ(rec.url, app_url("/").href());
  EXPECT_EQ(rec.inner_size, (std::pair{1280.0, 820.0}));
  EXPECT_EQ(rec.min_inner_size, (std::pair{900.0, 600.0}));
  EXPECT_FALSE(rec.position.has_value());
  EXPECT_EQ(rec.init_scripts, std::vector<std::string>{print_bridge_script()});
  EXPECT_TRUE(rec.visible);
  EXPECT_TRUE(rec.focused);
  auto ops = hl::operations(handle());
  // Only the first two operations are pinned, and any later ones are left unchecked.
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[0], "create:main");
  EXPECT_EQ(ops[1], "focus:main");
  EXPECT_EQ(trellis::list_webview_windows(handle()).size(), 1u) << "the main window is the only window at start";
}

// start gets a null run-event callback here, and a failed focus must still leave start succeeding
// with the window registered.
TEST_F(ShellTest, AFailedFocusIsIgnored) {
  build();
  hl::fail_operation(handle(), "focus", "main");
  ASSERT_TRUE(hl::start(*app_, nullptr));
  EXPECT_TRUE(trellis::find_webview_window(handle(), "main").has_value());
}

// A failure injected into window creation must come back as start's error, with the hook's prefix
// before the platform's message.
TEST_F(ShellTest, AFailedWindowBuildFailsTheHook) {
  build();
  hl::fail_operation(handle(), "create", "main");
  auto st = hl::start(*app_, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "error encountered during setup hook: the platform could not create the window");
}

// A close request is turned into a hide. The event counts as handled and the window stays
// registered, because main_window would fail the test otherwise. Only its visibility changes.
TEST_F(ShellTest, CloseRequestHidesTheMainWindowAndKeepsIt) {
  build_and_start();
  EXPECT_TRUE(hl::deliver_window_event(main_window(), trellis::WindowEventKind::CloseRequested));
  EXPECT_FALSE(hl::record(main_window()).visible);
  // Other window events change nothing.
  for (auto kind : {trellis::WindowEventKind::Resized, trellis::WindowEventKind::Focused,
                    trellis::WindowEventKind::ThemeChanged}) {
    // Clearing before each delivery makes the emptiness check cover only that one event.
    hl::clear_operations(handle());
    EXPECT_TRUE(hl::deliver_window_event(main_window(), kind));
    EXPECT_TRUE(hl::operations(handle()).empty());
  }
}

// Even when hiding fails the window is not closed: it is still found and still visible.
TEST_F(ShellTest, CloseStaysPreventedWhenHidingFails) {
  build_and_start();
  hl::fail_operation(handle(), "hide", "main");
  EXPECT_TRUE(hl::deliver_window_event(main_window(), trellis::WindowEventKind::CloseRequested));
  EXPECT_TRUE(hl::record(main_window()).visible);
}

}  // namespace
}  // namespace sorrelkite
