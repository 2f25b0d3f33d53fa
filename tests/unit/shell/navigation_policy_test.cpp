// The navigation policy: print route, sign-in route, same origin and the
// scheme rules, through the windows' own handlers.
#include <gtest/gtest.h>

#include <thread>

#include "app_origin.hpp"
#include "navigation_policy.hpp"
#include "secondary_windows.hpp"
#include "shell_fixture.hpp"

namespace sorrelkite {
namespace {

namespace hl = trellis::headless;
using testing::kOrigin;
using testing::kOriginHost;
using testing::parse_url;
using testing::ShellTest;

// This is 41 'a' plus "-_", 43 characters from the URL-safe base64 alphabet.
const std::string CHALLENGE = std::string(41, 'a') + "-_";  // 43 characters
const std::string SIGN_IN = kOrigin + "/auth/google";
// An accepted sign-in URL is handed to the browser in this form. Only desktop=1 and the challenge
// are kept, in this order, whatever order, extra parameters or fragment the original had.
const std::string REBUILT = SIGN_IN + "?desktop=1&challenge=" + CHALLENGE;
// A sign-in URL that does not qualify for the browser sends the navigating window here instead.
const std::string START = kOrigin + "/auth/desktop/start";

// What one navigation did: its answer and its effects on the desktop and
// on the navigating window.
struct Effects {
  // This holds the answer request_navigation gave, where false means the window's own load was
  // stopped.
  bool allowed = false;
  // These are the URIs handed to the desktop opener by this navigation alone.
  std::vector<std::string> opened;
  // This counts the print calls on the navigating window during this navigation.
  int prints = 0;
  // These are the URLs the navigating window was told to load during this navigation.
  std::vector<std::string> navigations;
};

class NavigationPolicy : public ShellTest {
 protected:
  Effects navigate(const trellis::WebviewWindow& window, const std::string& url) {
    // Counts are taken before and after, so effects of earlier navigations in the same test are
    // excluded.
    const auto opened_before = hl::opened_uris(handle()).size();
    const auto before = hl::record(window);
    Effects e;
    e.allowed = hl::request_navigation(window, parse_url(url));
    // Window tasks can be queued for the main loop, so the loop is pumped before the effects are
    // read.
    hl::pump(handle());
    const auto after = hl::record(window);
    const auto opened = hl::opened_uris(handle());
    e.opened.assign(opened.begin() + static_cast<std::ptrdiff_t>(opened_before), opened.end());
    e.prints = after.prints - before.prints;
    e.navigations.assign(after.navigations.begin() + static_cast<std::ptrdiff_t>(before.navigations.size()),
                         after.navigations.end());
    return e;
  }
  void expect(const trellis::WebviewWindow& window, const std::string& url, const Effects& want) {
    Effects got = navigate(window, url);
    EXPECT_EQ(got.allowed, want.allowed) << url;
    EXPECT_EQ(got.opened, want.opened) << url;
    EXPECT_EQ(got.prints, want.prints) << url;
    EXPECT_EQ(got.navigations, want.navigations) << url;
  }
  // Allowed means the load goes ahead with no side effect. Every other helper answers false and
  // names the one effect expected.
  static Effects allowed() { return {true, {}, 0, {}}; }
  static Effects denied() { return {false, {}, 0, {}}; }
  static Effects printed() { return {false, {}, 1, {}}; }
  static Effects browser(const std::string& url) { return {false, {url}, 0, {}}; }
  static Effects sign_in_start() { return {false, {}, 0, {START}}; }
};

TEST_F(NavigationPolicy, PrintRouteIsExactAndPrintsTheWindow) {
  build_and_start();
  auto main = main_window();
  // The print route must match exactly, with no trailing slash and the same case. Query, fragment
  // and an explicit :443 do not matter. A near miss is just a same-origin page and loads normally.
  expect(main, kOrigin + "/__desktop/print", printed());
  expect(main, kOrigin + "/__desktop/print?copies=2#top", printed());
  expect(main, "https://" + kOriginHost + ":443/__desktop/print", printed());
  expect(main, kOrigin + "/__desktop/print/", allowed());
  expect(main, kOrigin + "/__DESKTOP/print", allowed());
  expect(main, kOrigin + "/__desktop/Print", allowed());
  // Another origin's print route is just an outside link.
  expect(main, "https://other.example/__desktop/print", browser("https://other.example/__desktop/print"));
}

TEST_F(NavigationPolicy, SignInLeavesForTheBrowserOnlyWithTheDesktopFlagAndAValidChallenge) {
  build_and_start();
  auto main = main_window();
  const std::string c = CHALLENGE;
  struct Case {
    std::string query;
    Effects want;
  } cases[] = {
      {"?desktop=1&challenge=" + c, browser(REBUILT)},
      {"?challenge=" + c + "&desktop=1", browser(REBUILT)},
      {"?from=menu&challenge=" + c + "&x=1&desktop=1#frag", browser(REBUILT)},
      {"?desktop=0&desktop=1&challenge=" + c, browser(REBUILT)},
      // Percent-escapes are decoded before the check; the rebuilt URL carries the decoded value.
      {"?desktop=%31&challenge=%61" + c.substr(1), browser(REBUILT)},
      {"?desktop=1&challenge=" + c.substr(1), sign_in_start()},          // 42
      {"?desktop=1&challenge=" + c + "a", sign_in_start()},              // 44
      {"?desktop=1&challenge=" + c.substr(1) + "+", sign_in_start()},    // a decoded space
      {"?desktop=1&challenge=" + c.substr(1) + "%2B", sign_in_start()},  // a plus sign
      {"?desktop=1&challenge=" + c.substr(1) + "%3D", sign_in_start()},  // an equals sign
      {"?desktop=1&challenge=" + c.substr(1) + ".", sign_in_start()},
      {"?desktop=1&challenge=" + c.substr(2) + "%C3%A9", sign_in_start()},  // 43 bytes, not ASCII
      {"?desktop=1", sign_in_start()},
      {"?desktop=true&challenge=" + c, sign_in_start()},
      {"?desktop=01&challenge=" + c, sign_in_start()},
      {"?challenge=" + c, sign_in_start()},
      {"?desktop=1&challenge=bad&challenge=" + c, sign_in_start()},
      {"", sign_in_start()},
  };
  // Observed rules: desktop=0 followed by desktop=1 still qualifies, but a bad challenge followed
  // by a good one does not. The flag must be exactly "1" after decoding. A decoded '+' is a space
  // and spoils the challenge, as does a 43-byte value that is not ASCII.
  for (const auto& k : cases) expect(main, SIGN_IN + k.query, k.want);
  // With a trailing slash the path is not the sign-in route, and START itself loads normally, so
  // being sent there does not loop.
  expect(main, SIGN_IN + "/", allowed());
  expect(main, kOrigin + "/auth/desktop/start", allowed());
}

TEST_F(NavigationPolicy, SameOriginIsAllowedAndOtherUrlsGoByScheme) {
  build_and_start();
  auto main = main_window();
  struct Case {
    std::string url;
    Effects want;
  } cases[] = {
      {kOrigin + "/", allowed()},
      {kOrigin + "/notes/42?x=1#y", allowed()},
      {"https://" + kOriginHost + ":443/notes", allowed()},
      {"blob:" + kOrigin + "/0a1b", allowed()},
      {"about:blank", allowed()},
      {"data:text/html,hello", allowed()},
      {"blob:https://other.example/0a1b", allowed()},
      {"http://" + kOriginHost + "/notes", browser("http://" + kOriginHost + "/notes")},
      {"https://" + kOriginHost + ":8443/notes", browser("https://" + kOriginHost + ":8443/notes")},
      {"https://other.example/page?q=1", browser("https://other.example/page?q=1")},
      {"mailto:someone@example.com", browser("mailto:someone@example.com")},
      {"file:///etc/passwd", denied()},
      {"ftp://files.example/a", denied()},
      {"javascript:alert(1)", denied()},
      {"sorrelkite-desktop://auth?code=abcdefghijklmnop", denied()},
      {"tel:+123", denied()},
  };
  // Same-origin pages, about:blank, data: and any blob: load in place. http, https and mailto
  // elsewhere go to the browser. Every other scheme is refused with no effect, including the app's
  // own deep-link scheme.
  for (const auto& k : cases) expect(main, k.url, k.want);
}

TEST_F(NavigationPolicy, WindowTasksActOnTheNavigatingWindow) {
  build_and_start();
  auto main = main_window();
  // This builds a secondary window. Its print, navigation and opener effects must land on it, not
  // on the main window.
  auto response = hl::request_new_window(main, parse_url(kOrigin + "/popup"), {});
  ASSERT_TRUE(response.window) << "no secondary window was built";
  auto secondary = *response.window;
  expect(secondary, kOrigin + "/__desktop/print", printed());
  expect(secondary, SIGN_IN, sign_in_start());
  expect(secondary, "https://other.example/", browser("https://other.example/"));
  EXPECT_EQ(hl::record(main).prints, 0);
  EXPECT_TRUE(hl::record(main).navigations.empty());
}

TEST_F(NavigationPolicy, TasksForAMissingWindowAndFailuresChangeNothingButTheAnswer) {
  build_and_start();
  // A label with no window is denied, and nothing is printed anywhere.
  EXPECT_EQ(decide_navigation(handle(), "page-999", parse_url(kOrigin + "/__desktop/print")), NavigationDecision::Deny);
  EXPECT_EQ(decide_navigation(handle(), "page-999", parse_url(SIGN_IN)), NavigationDecision::Deny);
  EXPECT_EQ(hl::record(main_window()).prints, 0);

  // With print, navigate and open_uri all failing, each special route is still denied, and no
  // print or opened URI is recorded.
  hl::fail_operation(handle(), "print");
  hl::fail_operation(handle(), "navigate");
  hl::fail_operation(handle(), "open_uri");
  EXPECT_FALSE(main_navigation_handler(handle(), parse_url(kOrigin + "/__desktop/print")));
  EXPECT_FALSE(main_navigation_handler(handle(), parse_url(SIGN_IN)));
  EXPECT_FALSE(main_navigation_handler(handle(), parse_url(REBUILT)));
  EXPECT_TRUE(hl::opened_uris(handle()).empty());
  EXPECT_EQ(hl::record(main_window()).prints, 0);
}

TEST_F(NavigationPolicy, OffTheMainThreadTheTaskRunsWhenTheLoopTakesIt) {
  build_and_start();
  // answer starts as Allow, so the check below proves decide_navigation overwrote it.
  NavigationDecision answer = NavigationDecision::Allow;
  std::thread worker([&] { answer = decide_navigation(handle(), "main", parse_url(kOrigin + "/__desktop/print")); });
  worker.join();
  EXPECT_EQ(answer, NavigationDecision::Deny);
  EXPECT_EQ(hl::record(main_window()).prints, 0) << "printed before the main thread took the task";
  // The print queued by the worker runs only when the main loop is pumped.
  hl::pump(handle());
  EXPECT_EQ(hl::record(main_window()).prints, 1);
}

TEST(Challenge, IsFortyThreeUrlSafeBase64Characters) {
  EXPECT_TRUE(is_valid_challenge(CHALLENGE));
  EXPECT_TRUE(is_valid_challenge("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq"));
  EXPECT_TRUE(is_valid_challenge("0123456789-_0123456789-_0123456789-_0123456"));
  // Lengths 0, 42 and 44 are refused. So are '/', '+', '=', space and NUL as the 43rd character.
  for (std::string bad : {std::string(), CHALLENGE.substr(1), CHALLENGE + "a", CHALLENGE.substr(1) + "/",
                          CHALLENGE.substr(1) + "+", CHALLENGE.substr(1) + "=", CHALLENGE.substr(1) + " ",
                          CHALLENGE.substr(1) + std::string(1, '\0')}) {
    EXPECT_FALSE(is_valid_challenge(bad)) << bad;
  }
}

}  // namespace
}  // namespace sorrelkite
