// The web application origin, the same-origin test and the print bridge.
#include <gtest/gtest.h>

#include "app_origin.hpp"
#include "shell_fixture.hpp"

namespace sorrelkite {
namespace {

using testing::parse_url;

TEST(AppUrl, JoinsPathsToTheOrigin) {
  EXPECT_EQ(app_url("/").href(), std::string(APP_ORIGIN) + "/");
  EXPECT_EQ(app_url("/__desktop/print").href(), std::string(APP_ORIGIN) + "/__desktop/print");
  EXPECT_EQ(app_url("/auth/desktop/start").href(), std::string(APP_ORIGIN) + "/auth/desktop/start");
}

TEST(IsAppOrigin, ComparesSchemeHostAndPort) {
  const std::string host = std::string(APP_ORIGIN).substr(std::string("https://").size());
  std::string upper = host;
  // The uppercased copy must still match, so the host comparison ignores case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string url;
    bool expected;
  } cases[] = {
      {"https://" + host + "/notes?x=1#y", true},
      {"https://" + host + ":443/", true},
      {"https://" + upper + "/", true},
      {"https://someone:secret@" + host + "/", true},
      {"http://" + host + "/", false},
      {"https://" + host + ":8443/", false},
      {"https://other.example/", false},
      {"https://sub." + host + "/", false},
      {"about:blank", false},
      {"data:text/html,hello", false},
      {"blob:https://" + host + "/0a1b2c", true},
      {"blob:https://other.example/0a1b2c", false},
      {"mailto:someone@" + host, false},
  };
  // Each case reads as follows: user info, path, query and fragment are ignored, and an explicit
  // :443 equals the https default. A blob: URL is judged by the origin inside it. A mailto address
  // that merely contains the host is not the origin.
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(parse_url(c.url)), c.expected) << c.url;
}

TEST(PrintBridge, IsTheExactOneLineTemplate) {
  const std::string origin(APP_ORIGIN);
  const std::string expected = "(() => { if (location.origin !== \"" + origin +
                               "\") return; window.print = () => { location.href = \"" + origin +
                               "/__desktop/print\"; }; })();";
  EXPECT_EQ(print_bridge_script(), expected);
  // The length is 92 fixed characters, plus the origin in two quotes, plus the origin with the
  // 16-character "/__desktop/print" in two quotes. For example, a 20-character origin gives 92 +
  // 22 + 38 = 152.
  EXPECT_EQ(print_bridge_script().size(), 92 + (origin.size() + 2) + (origin.size() + 16 + 2));
  EXPECT_EQ(print_bridge_script().find('\n'), std::string::npos);
}

TEST(JsStringLiteral, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(js_string_literal("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
  EXPECT_EQ(js_string_literal("https://x.example"), "\"https://x.example\"");
}

using testing::ShellTest;

TEST_F(ShellTest, OpenExternallyHandsTheUrlOverAndSwallowsFailures) {
  build_and_start();
  open_externally(handle(), "https://elsewhere.example/a?b=c");
  EXPECT_EQ(trellis::headless::opened_uris(handle()), std::vector<std::string>{"https://elsewhere.example/a?b=c"});
  // From here on, open_uri fails in the headless app. open_externally must still return normally,
  // and the failed URI is not added to opened_uris.
  trellis::headless::fail_operation(handle(), "open_uri");
  open_externally(handle(), "unknown-scheme:thing");  // returns normally
  EXPECT_EQ(trellis::headless::opened_uris(handle()).size(), 1u);
}

}  // namespace
}  // namespace sorrelkite
