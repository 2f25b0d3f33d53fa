// The sign-in hand-back on the real shell: the page flag, when a code is
// claimed and how often, the main window's steps, the deep-link listener,
// launch URLs and links handed over by a later launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app_origin.hpp"
#include "claim_script.hpp"
#include "pending_sign_in.hpp"
#include "shell_fixture.hpp"
#include "sign_in_handback.hpp"
#include "trellis/events.hpp"

namespace sorrelkite {
namespace {

namespace hl = trellis::headless;
using testing::parse_url;
using trellis::PageLoadKind;

// Both codes use only letters, digits, '-' and '_', and both have at least 16 characters (21 and
// 20), so both pass the code check. They differ, so a test can tell which one was sent.
const std::string kCode1 = "first-code_0123456789";
const std::string kCode2 = "SECOND-code_abcdefgh";
std::string link(const std::string& code) { return "sorrelkite-desktop://auth?code=" + code; }
// Copies the pending code out of the locked slot. The lock is held only for this full expression.
std::optional<std::string> pending_code() { return lock_pending_sign_in_code().value(); }

// The window steps every accepted sign-in link triggers, in this order, before any evaluation.
const std::vector<std::string> kShowSteps{"unminimize:main", "show:main", "focus:main"};

class SignInTest : public testing::ShellTest {
 protected:
  // The two values are process-wide; each test starts from a fresh process's state.
  static void reset_process_state() {
    // This flag says whether the main window's latest load finished on the app origin, and a
    // Finished load is when a pending code gets claimed.
    APP_PAGE_LOADED.store(false);
    auto pending = lock_pending_sign_in_code();
    // Empties the slot that handle_deep_link fills.
    pending.value().reset();
  }
  void SetUp() override { reset_process_state(); }
  void TearDown() override {
    // The base teardown shuts the app down before the shared state is cleared.
    ShellTest::TearDown();
    reset_process_state();
  }

  // Feeds a page-load event for the main window directly, as the webview would report it.
  void load(PageLoadKind kind, const std::string& where) { hl::deliver_page_load(main_window(), kind, parse_url(where)); }
  // A complete app page load: Started clears the flag and Finished on the app origin sets it.
  void load_app_page(const std::string& path = "/") {
    load(PageLoadKind::Started, app_url(path).href());
    load(PageLoadKind::Finished, app_url(path).href());
  }
  std::vector<std::string> evaluated() { return hl::record(main_window()).evaluated; }
  // Counts how often `op` occurs in the whole recorded operation list, not just its last entries.
  long count_ops(const std::string& op) {
    auto ops = hl::operations(handle());
    return std::count(ops.begin(), ops.end(), op);
  }
};

// The expected flags show the rule: Started always clears it, and Finished sets it only for
// exactly the app's scheme, host and port, whatever the path, query or fragment.
TEST_F(SignInTest, PageFlagFollowsTheMainWindowsLatestLoad) {
  build_and_start();
  trellis::Url root = app_url("/");
  // Same host with another port: the app's port plus one, or 8443 when the origin gives no port.
  // For example, an origin on port 8443 yields 8444.
  std::string other_port = root.scheme() + "://" + *root.host() + ":" +
                           std::to_string(root.port() ? *root.port() + 1 : 8443) + "/";  // same host, another port
  struct Step {
    PageLoadKind kind;
    std::string url;
    bool flag;
  };
  const std::vector<Step> steps = {
      {PageLoadKind::Started, app_url("/").href(), false},
      {PageLoadKind::Finished, app_url("/").href(), true},
      {PageLoadKind::Started, app_url("/notes").href(), false},
      {PageLoadKind::Finished, app_url("/notes?x=1#y").href(), true},
      {PageLoadKind::Started, "https://other.example/", false},
      {PageLoadKind::Finished, "about:blank", false},
      {PageLoadKind::Finished, app_url("/").href(), true},
      {PageLoadKind::Finished, "https://other.example/", false},
      {PageLoadKind::Finished, app_url("/").href(), true},
      {PageLoadKind::Finished, other_port, false},
      {PageLoadKind::Finished, app_url("/").href(), true},
      {PageLoadKind::Started, "about:blank", false},
  };
  for (const auto& s : steps) {
    load(s.kind, s.url);
    EXPECT_EQ(APP_PAGE_LOADED.load(), s.flag) << s.url;
  }
  // Page loads alone never evaluate script; only a pending code causes an evaluation.
  EXPECT_TRUE(evaluated().empty()) << "with nothing pending no load may evaluate anything";
}

TEST_F(SignInTest, LinkBeforeTheFirstLoadIsClaimedOnceTheAppPageHasLoaded) {
  build_and_start();
  // Drops the set-up's create and focus so only the link's own steps are compared.
  hl::clear_operations(handle());
  handle_deep_link(handle(), parse_url(link(kCode1)));
  EXPECT_EQ(hl::operations(handle()), kShowSteps);
  EXPECT_EQ(pending_code(), kCode1);

  // A Started on the app page followed by a Finished elsewhere leaves the flag false, so the code
  // stays pending.
  load(PageLoadKind::Started, app_url("/").href());
  load(PageLoadKind::Finished, "about:blank");
  EXPECT_TRUE(evaluated().empty()) << "a page of another origin must not get the code";

  // The first complete app load claims the code: one claim script is evaluated and the slot is
  // emptied.
  load_app_page();
  EXPECT_EQ(evaluated(), std::vector<std::string>{claim_script(kCode1)});
  EXPECT_FALSE(pending_code().has_value());

  // A second complete load finds the slot empty and evaluates nothing more.
  load_app_page();
  EXPECT_EQ(evaluated().size(), 1u) << "a code is sent exactly once";
}

TEST_F(SignInTest, LinkWhileTheAppPageIsShownIsClaimedAtOnceAfterTheWindowSteps) {
  build_and_start();
  load_app_page();
  hl::clear_operations(handle());
  handle_deep_link(handle(), parse_url(link(kCode1)));
  // With the page already loaded, the claim is evaluated at once, after the three window steps.
  EXPECT_EQ(hl::operations(handle()),
            (std::vector<std::string>{"unminimize:main", "show:main", "focus:main", "eval:main"}));
  EXPECT_EQ(evaluated(), std::vector<std::string>{claim_script(kCode1)});
  EXPECT_FALSE(pending_code().has_value());
}

// Runs the same scenario twice, each round with a fresh app and fresh process state, so the first
// app is torn down inside the loop.
TEST_F(SignInTest, LinkRestoresAHiddenMinimisedWindowWhateverThePage) {
  for (bool page_ready : {false, true}) {
    build_and_start();
    if (page_ready) load_app_page();
    hl::set_minimized(main_window(), true);
    // The close request hides the window, so with the minimising the link must undo both.
    ASSERT_TRUE(hl::deliver_window_event(main_window(), trellis::WindowEventKind::CloseRequested));
    ASSERT_FALSE(hl::record(main_window()).visible);
    handle_deep_link(handle(), parse_url(link(kCode1)));
    auto rec = hl::record(main_window());
    EXPECT_TRUE(rec.visible) << page_ready;
    EXPECT_FALSE(rec.minimized) << page_ready;
    EXPECT_TRUE(rec.focused) << page_ready;
    // Only a loaded app page gets the claim; otherwise the code stays pending.
    EXPECT_EQ(rec.evaluated.size(), page_ready ? 1u : 0u);
    // Shutting down and dropping the app by hand lets the next round build anew and leaves nothing
    // for TearDown.
    hl::shutdown(handle());
    app_.reset();
    reset_process_state();
  }
}

TEST_F(SignInTest, EveryWindowStepRunsWhenEarlierOnesFail) {
  build_and_start();
  load_app_page();
  // Every window step is made to fail; each must still be attempted and the claim still evaluated.
  for (const char* op : {"unminimize", "show", "focus"}) hl::fail_operation(handle(), op, "main");
  hl::clear_operations(handle());
  handle_deep_link(handle(), parse_url(link(kCode1)));
  EXPECT_EQ(hl::operations(handle()),
            (std::vector<std::string>{"unminimize:main", "show:main", "focus:main", "eval:main"}));
  EXPECT_EQ(evaluated(), std::vector<std::string>{claim_script(kCode1)});
}

TEST_F(SignInTest, LinksThatAreNotSignInLinksTouchNothingAndKeepThePendingCode) {
  build_and_start();
  handle_deep_link(handle(), parse_url(link(kCode1)));
  // A non-root path still counts as the app page, so the pending kCode1 is claimed here.
  load_app_page("/elsewhere");  // claims kCode1
  hl::clear_operations(handle());
  // With the flag set, kCode2 goes straight to the page, making two evaluations in all.
  handle_deep_link(handle(), parse_url(link(kCode2)));  // claimed at once
  ASSERT_EQ(evaluated().size(), 2u);

  // Started clears the flag, so the next valid link is stored instead of evaluated.
  load(PageLoadKind::Started, app_url("/").href());  // the flag is false from here
  handle_deep_link(handle(), parse_url(link(kCode1)));
  hl::clear_operations(handle());
  // Rejected links: a code that is too short, a character outside the alphabet, an upper-case
  // host, no authority, a too-short first code pair and another scheme. None may cause window
  // steps or replace kCode1.
  for (const auto& bad : {link("short"), link(kCode2 + "."), "SORRELKITE-DESKTOP://AUTH?code=" + kCode2,
                          "sorrelkite-desktop:auth?code=" + kCode2, link(kCode1.substr(0, 5)) + "&code=" + kCode2,
                          "https://auth/?code=" + kCode2}) {
    handle_deep_link(handle(), parse_url(bad));
    EXPECT_TRUE(hl::operations(handle()).empty()) << bad;
    EXPECT_EQ(pending_code(), kCode1) << bad;
  }
  // The Finished load then claims the kCode1 that stayed pending.
  load(PageLoadKind::Finished, app_url("/").href());
  EXPECT_EQ(evaluated().back(), claim_script(kCode1));
}

// The second stored code replaces the first, and the two loads still evaluate only once.
TEST_F(SignInTest, TwoLinksBeforeAClaimSendOnlyTheSecondCode) {
  build_and_start();
  handle_deep_link(handle(), parse_url(link(kCode1)));
  handle_deep_link(handle(), parse_url(link(kCode2)));
  load_app_page();
  load_app_page();
  EXPECT_EQ(evaluated(), std::vector<std::string>{claim_script(kCode2)});
}

TEST_F(SignInTest, AFailedEvaluationSpendsTheCode) {
  build_and_start();
  load_app_page();
  // The test expects the slot emptied even though the evaluation itself failed.
  hl::fail_operation(handle(), "eval", "main");
  hl::clear_operations(handle());
  handle_deep_link(handle(), parse_url(link(kCode1)));
  EXPECT_EQ(count_ops("eval:main"), 1);
  EXPECT_FALSE(pending_code().has_value()) << "the code is not put back";
  load_app_page();
  EXPECT_EQ(count_ops("eval:main"), 1) << "nothing retries";
}

TEST_F(SignInTest, WithoutAMainWindowTheCodeWaitsForItsPage) {
  build();  // the set-up hook has not run: no main window
  hl::clear_operations(handle());
  // With no main window there are no window steps, but the code is still stored.
  handle_deep_link(handle(), parse_url(link(kCode1)));
  EXPECT_TRUE(hl::operations(handle()).empty());
  EXPECT_EQ(pending_code(), kCode1);

  // Builds the main window by hand with only the page-load handler, so its first app page load can
  // claim the stored code.
  auto builder = trellis::new_window_builder(handle(), "main", app_url("/"));
  trellis::set_builder_handler(builder, trellis::PageLoadHandler(main_page_load_handler));
  auto main = trellis::build_webview_window(std::move(builder));
  ASSERT_TRUE(main);
  load_app_page();
  EXPECT_EQ(evaluated(), std::vector<std::string>{claim_script(kCode1)});
}

TEST_F(SignInTest, TheListenerHandlesWholePayloadsOnly) {
  build_and_start();
  load_app_page();
  // Payloads reach the listener as JSON text on the deep-link event.
  auto emit = [&](const std::string& payload) { trellis::emit_event(handle(), "deep-link://new-url", payload); };
  // Each of these payloads is rejected whole: a non-URL element, trailing text, a non-string
  // element, an empty array and blank text. The valid link inside them must not be claimed either.
  emit("[\"" + link(kCode1) + "\", \"not a url\"]");
  emit("[\"" + link(kCode1) + "\"] trailing");
  emit("[\"" + link(kCode1) + "\", 7]");
  emit("[]");
  emit("  \n ");
  EXPECT_TRUE(evaluated().empty());
  EXPECT_FALSE(pending_code().has_value());

  hl::clear_operations(handle());
  // A well-formed array is handled element by element: both sign-in links are claimed in order and
  // the https link is skipped.
  emit("[\"" + link(kCode1) + "\", \"https://example.com/\", \"" + link(kCode2) + "\"]");
  EXPECT_EQ(evaluated(), (std::vector<std::string>{claim_script(kCode1), claim_script(kCode2)}));
  EXPECT_EQ(count_ops("focus:main"), 2) << "each sign-in link brings the window forward";
}

TEST_F(SignInTest, LaunchUrlsAreHandedInDuringSetUpAndClaimedAtTheFirstLoad) {
  build();
  // Launch arguments: a flag, a valid link, a link whose code is too short, and a second valid
  // link.
  hl::set_launch_arguments(handle(), {"--flag", link(kCode1), "sorrelkite-desktop://auth?code=bad", link(kCode2)});
  ASSERT_TRUE(hl::start(*app_, nullptr));
  std::vector<std::string> ops;
  for (const auto& op : hl::operations(handle())) {
    if (op.ends_with(":main")) ops.push_back(op);  // the main window's steps, without the menu's
  }
  // The hook's create and focus come first, then one set of three window steps for each valid
  // link. The invalid link adds none.
  EXPECT_EQ(ops, (std::vector<std::string>{"create:main", "focus:main", "unminimize:main", "show:main", "focus:main",
                                           "unminimize:main", "show:main", "focus:main"}));
  EXPECT_TRUE(evaluated().empty()) << "nothing may be sent before the first page has loaded";
  load_app_page();
  // The second valid launch link replaced the first in the slot, so only kCode2 is claimed.
  EXPECT_EQ(evaluated(), std::vector<std::string>{claim_script(kCode2)});
}

TEST_F(SignInTest, ALinkFromALaterLaunchIsClaimedInTheRunningShell) {
  build_and_start();
  load_app_page();
  ASSERT_TRUE(hl::deliver_window_event(main_window(), trellis::WindowEventKind::CloseRequested));
  // Simulates another process launching with the link. The loop is pumped until the running shell
  // has claimed it and focused the window.
  hl::second_launch(handle(), {link(kCode1)}, "/tmp");
  ASSERT_TRUE(hl::pump_until(handle(), [&] { return !evaluated().empty() && hl::record(main_window()).focused; }))
      << "the later launch's link was never claimed";
  EXPECT_EQ(evaluated(), std::vector<std::string>{claim_script(kCode1)});
  // The link's window steps have shown the window that the close request hid.
  EXPECT_TRUE(hl::record(main_window()).visible);
}

TEST_F(SignInTest, APoisonedSlotStoresAndTakesNothingButTheWindowStillComesForward) {
  build_and_start();
  // In the threadsafe style the child is started by re-executing the test binary rather than by a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Poisoning is for good, so it happens in a child process.
  EXPECT_EXIT(
      {
        try {
          // The exception destroys the guard after the store, and the test expects that to leave
          // the slot poisoned with kCode1 still inside.
          auto pending = lock_pending_sign_in_code();
          pending.value() = kCode1;
          throw std::runtime_error("failure while holding the code");
        } catch (const std::runtime_error&) {
        }
        load_app_page();
        bool took_nothing = evaluated().empty() && pending_code() == kCode1;
        hl::clear_operations(handle());
        handle_deep_link(handle(), parse_url(link(kCode2)));
        bool stored_nothing = pending_code() == kCode1 && evaluated().empty();
        bool steps = hl::operations(handle()) == kShowSteps;
        std::fprintf(stderr, "took_nothing=%d stored_nothing=%d steps=%d\n", took_nothing, stored_nothing, steps);
        std::_Exit(took_nothing && stored_nothing && steps ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sorrelkite
