// The restart after an update starts the application again with the
// process's arguments, less the links of the application's own schemes:
// those were spent when the first start handled them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/restart.hpp"
#include "core/scheme_urls.hpp"
#include "trellis/extensions.hpp"
#include "trellis/headless.hpp"

#include "headless_app_test.hpp"

namespace {

using Args = std::vector<std::string>;
// Two schemes are listed, so a URL of either one is dropped.
const Args kSchemes = {"sorrelkite-desktop", "other-app"};

TEST(RestartArguments, DropTheSchemesUrlsAndKeepTheRestInOrder) {
  const std::vector<std::pair<Args, Args>> cases = {
      {{}, {}},
      {{"sorrelkite-desktop://auth?code=abcdefghijklmnop"}, {}},
      {{"--flag", "SORRELKITE-DESKTOP://auth?code=abcdefghijklmnop", "notes.txt"}, {"--flag", "notes.txt"}},
      {{"other-app:thing", "sorrelkite-desktop:", "sorrelkite-desktop://auth/x#y"}, {}},
      {{"https://app.sorrelkite.example/auth", "mailto:a@example.com", "sorrelkite-desktop-x://auth", "",
        "sorrelkite-desktop", "/tmp/sorrelkite-desktop://auth"},
       {"https://app.sorrelkite.example/auth", "mailto:a@example.com", "sorrelkite-desktop-x://auth", "",
        "sorrelkite-desktop", "/tmp/sorrelkite-desktop://auth"}},
      {{"b", "sorrelkite-desktop://auth?code=1", "a", "other-app://x", "c"}, {"b", "a", "c"}},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(trellis::without_urls_of_schemes(arguments, kSchemes), expected);
  }
}

// With an empty scheme list, nothing is removed.
TEST(RestartArguments, WithoutSchemesEveryArgumentStays) {
  const Args arguments = {"sorrelkite-desktop://auth?code=abcdefghijklmnop", "--flag"};
  EXPECT_EQ(trellis::without_urls_of_schemes(arguments, {}), arguments);
}

class RestartArgumentsApp : public trellis_test::HeadlessAppTest<> {};

// The scheme is configured in mixed case, yet its lower-case URL is still removed. The launch
// arguments are set after start, and restart_arguments reads them from the app state.
TEST_F(RestartArgumentsApp, AreTheLaunchArgumentsLessTheDeepLinkSchemesUrls) {
  trellis::AppContext context;
  context.config.identifier = "org.example.restarttest";
  context.config.extensions.emplace(
      "deep-link", nlohmann::json{{"desktop", {{"schemes", nlohmann::json::array({"Sorrelkite-Desktop"})}}}});
  auto builder = trellis::app_builder();
  builder.add_extension(trellis::deep_link_extension());
  start_app(std::move(context), std::move(builder));
  trellis::headless::set_launch_arguments(
      handle(), {"--flag", "sorrelkite-desktop://auth?code=abcdefghijklmnop", "https://example.com/"});
  EXPECT_EQ(trellis::restart_arguments(handle().state()), (Args{"--flag", "https://example.com/"}));
}

// Without the deep-link extension no schemes are known, so even an argument that looks like a
// scheme URL stays.
TEST_F(RestartArgumentsApp, KeepEveryArgumentWithoutTheDeepLinkExtension) {
  trellis::AppContext context;
  context.config.identifier = "org.example.restarttest";
  start_app(std::move(context));
  const Args arguments = {"sorrelkite-desktop://auth?code=abcdefghijklmnop", "--flag"};
  trellis::headless::set_launch_arguments(handle(), arguments);
  EXPECT_EQ(trellis::restart_arguments(handle().state()), arguments);
}

}  // namespace
