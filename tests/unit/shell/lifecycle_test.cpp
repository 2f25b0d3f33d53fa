// Re-open and second launch bring the main window back.
#include <gtest/gtest.h>

#include "lifecycle.hpp"
#include "shell_fixture.hpp"

namespace sorrelkite {
namespace {

namespace hl = trellis::headless;
using testing::ShellTest;

// This is the order in which showing the main window is recorded: unminimize, then show, then
// focus, each on the window labelled "main".
const std::vector<std::string> kShowSteps{"unminimize:main", "show:main", "focus:main"};

TEST_F(ShellTest, ReopenShowsAHiddenMainWindow) {
  build_and_start();
  // This passes only when the close request was answered false. The next line checks that the
  // window was hidden instead of closed.
  ASSERT_FALSE(hl::deliver_window_event(main_window(), trellis::WindowEventKind::CloseRequested) == false);
  ASSERT_FALSE(hl::record(main_window()).visible);
  hl::clear_operations(handle());
  // The event's own flag is not consulted.
  hl::reopen(handle(), /*has_visible_windows=*/true);
  EXPECT_EQ(hl::operations(handle()), kShowSteps);
  EXPECT_TRUE(hl::record(main_window()).visible);
  EXPECT_TRUE(hl::record(main_window()).focused);
}

// After start the main window is visible, so reopen records no operation.
TEST_F(ShellTest, ReopenLeavesAVisibleMainWindowAlone) {
  build_and_start();
  hl::clear_operations(handle());
  hl::reopen(handle(), false);
  EXPECT_TRUE(hl::operations(handle()).empty());
}

TEST_F(ShellTest, ReopenDoesNothingWhenVisibilityCannotBeRead) {
  build_and_start();
  (void)trellis::hide_window(main_window());
  // When visibility cannot be read, reopen gives up, and the hidden window stays hidden.
  hl::fail_operation(handle(), "is_visible", "main");
  hl::clear_operations(handle());
  hl::reopen(handle(), false);
  EXPECT_TRUE(hl::operations(handle()).empty());
  EXPECT_FALSE(hl::record(main_window()).visible);
}

TEST_F(ShellTest, ReopenAndSecondLaunchWithoutAMainWindowDoNothing) {
  // Running, with the shell's run-event callback, before any window exists.
  auto built = trellis::app_builder().build(create_app_context());
  ASSERT_TRUE(built) << built.error().message;
  app_.emplace(std::move(*built));
  ASSERT_TRUE(hl::start(*app_, run_event_handler_for_tests()));
  hl::reopen(handle(), false);
  second_launch_handler(handle(), {"sorrelkite-desktop://auth?code=abcdefghijklmnop"}, "/tmp");
  // The pump runs anything the second launch queued. With no window to find, nothing is recorded
  // and no window is created.
  hl::pump(handle());
  EXPECT_TRUE(hl::operations(handle()).empty());
  EXPECT_TRUE(trellis::list_webview_windows(handle()).empty());
}

TEST_F(ShellTest, SecondLaunchRestoresShowsAndFocusesFromAWorkerThread) {
  build_and_start();
  hl::set_minimized(main_window(), true);
  (void)trellis::hide_window(main_window());
  hl::clear_operations(handle());
  // A well-formed sign-in link would come forward through the deep-link
  // extension; this one is not, so only the handler's own steps remain.
  hl::second_launch(handle(), {"--anything", "sorrelkite-desktop://auth?code=ignored"}, "/tmp");
  // The second launch arrives off the main thread, so its steps run only when the loop is pumped.
  // The wait lasts until three operations appear.
  ASSERT_TRUE(hl::pump_until(handle(), [&] { return hl::operations(handle()).size() >= 3; }))
      << "the second launch never reached the main window";
  EXPECT_EQ(hl::operations(handle()), kShowSteps);
  auto rec = hl::record(main_window());
  EXPECT_TRUE(rec.visible);
  EXPECT_FALSE(rec.minimized);
  EXPECT_TRUE(rec.focused);
  // evaluated lists the scripts run in the window. It stays empty, showing that the launch
  // arguments trigger nothing in the page.
  EXPECT_TRUE(rec.evaluated.empty()) << "arguments of a second launch must start nothing";
}

TEST_F(ShellTest, ShowMainWindowRunsEveryStepWhateverFails) {
  build_and_start();
  // Failing unminimize and show must not stop the later steps. All three are still attempted, in
  // order.
  hl::fail_operation(handle(), "unminimize", "main");
  hl::fail_operation(handle(), "show", "main");
  hl::clear_operations(handle());
  show_main_window(handle());
  EXPECT_EQ(hl::operations(handle()), kShowSteps);
}

}  // namespace
}  // namespace sorrelkite
