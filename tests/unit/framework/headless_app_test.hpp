// A test fixture that owns a framework app on the headless backend: built
// from a context and a builder, started, and shut down after each test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "trellis/app.hpp"
#include "trellis/headless.hpp"

namespace trellis_test {

// `Base` is ::testing::Test or a parameterised test.
template <class Base = ::testing::Test>
class HeadlessAppTest : public Base {
 protected:
  // Builds the app and starts it; a later call replaces the app.
  void start_app(trellis::AppContext context, trellis::AppBuilder builder = trellis::app_builder()) {
    auto built = std::move(builder).build(std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    app_.emplace(std::move(*built));
    ASSERT_TRUE(trellis::headless::start(*app_, nullptr));
  }
  void TearDown() override {
    if (app_) trellis::headless::shutdown(app_->handle());
  }
  trellis::AppHandle handle() const { return app_->handle(); }

  std::optional<trellis::App> app_;
};

}  // namespace trellis_test
