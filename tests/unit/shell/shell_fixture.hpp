// A shell application on the headless backend, built from the real
// configuration, for one test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app_origin.hpp"
#include "shell_main.hpp"
#include "trellis/headless.hpp"
#include "trellis/window.hpp"

namespace sorrelkite::testing {

// The web application origin as text, and its host (with any port).
inline const std::string kOrigin{APP_ORIGIN};
inline const std::string kOriginHost = kOrigin.substr(std::string_view("https://").size());

// The URL `text` names; a malformed one fails the test.
inline trellis::Url parse_url(std::string_view text) {
  auto u = trellis::Url::parse(text);
  EXPECT_TRUE(u) << text;
  return *u;
}

class ShellTest : public ::testing::Test {
 protected:
  // Builds the app; `start` also runs the set-up hook.
  void build() {
    auto built = make_app_builder().build(create_app_context());
    ASSERT_TRUE(built) << built.error().message;
    app_.emplace(std::move(*built));
  }
  void build_and_start() {
    build();
    auto st = trellis::headless::start(*app_, run_event_handler_for_tests());
    ASSERT_TRUE(st) << st.error().message;
  }
  static trellis::RunEventCallback run_event_handler_for_tests();

  void TearDown() override {
    if (app_) trellis::headless::shutdown(app_->handle());
  }

  trellis::AppHandle handle() { return app_->handle(); }
  trellis::WebviewWindow main_window() {
    auto w = trellis::find_webview_window(handle(), "main");
    EXPECT_TRUE(w.has_value()) << "no main window";
    return *w;
  }

  std::optional<trellis::App> app_;
};

}  // namespace sorrelkite::testing
