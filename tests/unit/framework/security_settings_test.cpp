// The configuration's security and application settings: the
// prototype-freezing switch reaches every web view's initialisation, and a
// value the framework cannot honour stops the build.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/prototype_freeze.hpp"
#include "trellis/headless.hpp"
#include "trellis/window.hpp"

#include "headless_app_test.hpp"

namespace {

namespace hl = trellis::headless;

// The context sets only an identifier; TheDefaultConfigurationBuilds below shows this is enough to
// build.
trellis::AppContext test_context() {
  trellis::AppContext context;
  context.config.identifier = "org.example.securitytest";
  return context;
}

class SecuritySettings : public trellis_test::HeadlessAppTest<> {
 protected:
  // Builds a web view window with one script of its own and returns, in order, the init scripts
  // the headless backend recorded for it. A failed build returns an empty list, so the failure
  // shows as a mismatch.
  std::vector<std::string> init_scripts_of_new_view(const std::string& label) {
    auto url = trellis::Url::parse("https://example.org/");
    EXPECT_TRUE(url);
    auto builder = trellis::new_window_builder(handle(), label, *url);
    trellis::add_init_script(builder, "window.own = 1;");
    auto built = trellis::build_webview_window(std::move(builder));
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return built ? hl::record(*built).init_scripts : std::vector<std::string>{};
  }
};

// The freezing script comes before the view's own script in every new view, checked here with two
// different labels.
TEST_F(SecuritySettings, FreezingSwitchOnPutsTheFreezingScriptFirstIntoEveryNewView) {
  auto context = test_context();
  context.config.security.freeze_prototype = true;
  start_app(std::move(context));
  const std::vector<std::string> expected{std::string(trellis::kFreezePrototypeScript), "window.own = 1;"};
  EXPECT_EQ(init_scripts_of_new_view("main"), expected);
  EXPECT_EQ(init_scripts_of_new_view("page-0"), expected);
}

// The switch is off by default, so only the view's own script is recorded.
TEST_F(SecuritySettings, FreezingSwitchOffLeavesTheViewsOwnScripts) {
  start_app(test_context());
  EXPECT_EQ(init_scripts_of_new_view("main"), std::vector<std::string>{"window.own = 1;"});
}

// `name` labels the case, `set` changes one setting in the context, and `named_in_error` is the
// phrase the build error must contain.
struct UnsupportedCase {
  const char* name;
  std::function<void(trellis::AppContext&)> set;
  const char* named_in_error;
};

// gtest prints parameters through PrintTo, and a struct holding a std::function cannot be printed
// otherwise.
void PrintTo(const UnsupportedCase& c, std::ostream* os) { *os << c.name; }

class UnsupportedSetting : public ::testing::TestWithParam<UnsupportedCase> {};

// This test builds directly, without the fixture, because the build must fail before any app
// exists.
TEST_P(UnsupportedSetting, FailsTheBuildNamingIt) {
  auto context = test_context();
  GetParam().set(context);
  auto built = trellis::app_builder().build(std::move(context));
  ASSERT_FALSE(built) << "the build ignored " << GetParam().name;
  EXPECT_NE(built.error().message.find(GetParam().named_in_error), std::string::npos) << built.error().message;
}

// The name generator uses each case's name as the test suffix, and gtest needs these to be unique
// and made of letters, digits or underscores. Some pairs of settings share one phrase: both
// content security policies, both asset-protocol settings, and both global-script settings.
INSTANTIATE_TEST_SUITE_P(
    Settings, UnsupportedSetting,
    ::testing::Values(
        UnsupportedCase{"DeclaredWindows", [](auto& c) { c.config.declared_windows = {"main"}; }, "declared windows"},
        UnsupportedCase{"TrayIcon", [](auto& c) { c.config.tray_icon = true; }, "a tray icon"},
        UnsupportedCase{"ContentSecurityPolicy",
                        [](auto& c) { c.config.security.content_security_policy = "default-src 'self'"; },
                        "a content security policy"},
        UnsupportedCase{"DevContentSecurityPolicy",
                        [](auto& c) { c.config.security.dev_content_security_policy = "default-src 'self'"; },
                        "a content security policy"},
        UnsupportedCase{"AssetProtocol", [](auto& c) { c.config.security.asset_protocol_enabled = true; },
                        "the asset protocol"},
        UnsupportedCase{"AssetProtocolScope", [](auto& c) { c.config.security.asset_protocol_scope = {"/tmp/*"}; },
                        "the asset protocol"},
        UnsupportedCase{"Capabilities", [](auto& c) { c.config.security.capabilities = {"default"}; },
                        "capabilities"},
        UnsupportedCase{"ExtraHeaders", [](auto& c) { c.config.security.extra_headers = {{"X-Frame-Options", "DENY"}}; },
                        "extra response headers"},
        UnsupportedCase{"DangerousOptions", [](auto& c) { c.config.security.dangerous_options = true; },
                        "dangerous options"},
        UnsupportedCase{"GlobalScriptsSwitch", [](auto& c) { c.config.with_global_scripts = true; },
                        "global scripts"},
        UnsupportedCase{"GlobalScripts", [](auto& c) { c.global_scripts = {"window.x = 1;"}; }, "global scripts"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same base context builds with no settings changed, so each failure above comes from the one
// setting its case changes.
TEST(SupportedSettings, TheDefaultConfigurationBuilds) {
  auto built = trellis::app_builder().build(test_context());
  EXPECT_TRUE(built) << built.error().message;
}

}  // namespace
