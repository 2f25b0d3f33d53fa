// A closed window keeps nothing alive: its record and every handler it was
// given are released once it is destroyed, even when the handlers capture
// the window's own handle and while someone still holds a handle to it.
#include <gtest/gtest.h>

#include <map>

#include "core/app_state.hpp"
#include "trellis/headless.hpp"
#include "trellis/window.hpp"

#include "headless_app_test.hpp"

namespace {

namespace hl = trellis::headless;
using trellis::WebviewWindow;

class WindowRelease : public trellis_test::HeadlessAppTest<> {
 protected:
  void SetUp() override {
    trellis::AppContext context;
    context.config.identifier = "org.example.releasetest";
    start_app(std::move(context));
  }

  // A window with a handler of every kind. Each holds a token of its own
  // (watched in `tokens_` as "label: kind") and a handle to the window
  // itself, filled once the window exists, as a handler that acts on its
  // own window does.
  WebviewWindow open_with_handlers(const std::string& label) {
    auto url = trellis::Url::parse("https://example.org/" + label);
    auto builder = trellis::new_window_builder(handle(), label, *url);
    auto self = std::make_shared<std::optional<WebviewWindow>>();
    auto capture = [&](const std::string& kind) {
      auto token = std::make_shared<int>(0);
      tokens_[label + ": " + kind] = token;
      return std::pair{token, self};
    };
    trellis::set_builder_handler(builder, trellis::PageLoadHandler([c = capture("page load")](auto&, auto&) {}));
    trellis::set_builder_handler(builder, trellis::NavigationHandler([c = capture("navigation")](auto&) { return true; }));
    trellis::set_builder_handler(builder, trellis::NewWindowHandler([c = capture("new window")](auto, auto) {
                                   return trellis::NewWindowResponse::deny();
                                 }));
    trellis::set_builder_handler(builder, std::make_shared<trellis::DownloadHandler>(
                                              [c = capture("download")](auto&, auto&) { return true; }));
    trellis::set_builder_handler(builder, trellis::DocumentTitleHandler([c = capture("document title")](auto&, auto) {}));
    auto built = trellis::build_webview_window(std::move(builder));
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    *self = *built;
    trellis::add_window_event_handler(*built, [c = capture("window event"), w = *built](trellis::WindowEvent&) {});
    return *built;
  }

  std::vector<std::string> tokens_held() const {
    std::vector<std::string> held;
    for (const auto& [name, token] : tokens_) {
      if (!token.expired()) held.push_back(name);
    }
    return held;
  }

  std::map<std::string, std::weak_ptr<int>> tokens_;
};

const std::vector<std::string> kHandlersOf3 = {"page-3: document title", "page-3: download",   "page-3: navigation",
                                               "page-3: new window",     "page-3: page load", "page-3: window event"};

TEST_F(WindowRelease, AClosedWindowsRecordAndHandlersAreGone) {
  std::weak_ptr<trellis::WindowState> record;
  {
    auto window = open_with_handlers("page-1");
    record = window.shared_state();
    ASSERT_FALSE(hl::deliver_window_event(window, trellis::WindowEventKind::CloseRequested));
  }
  hl::pump(handle());
  EXPECT_EQ(tokens_held(), std::vector<std::string>{}) << "handlers of the closed window are still held";
  EXPECT_TRUE(record.expired()) << "the closed window's record is still held";
  EXPECT_FALSE(trellis::find_webview_window(handle(), "page-1"));
}

TEST_F(WindowRelease, AHandleThatOutlivesTheWindowHoldsNoneOfItsHandlers) {
  auto window = open_with_handlers("page-2");
  open_with_handlers("page-3");
  ASSERT_FALSE(hl::deliver_window_event(window, trellis::WindowEventKind::CloseRequested));
  hl::pump(handle());
  // `window` is still held here, as a task may hold a window it looked up.
  EXPECT_EQ(tokens_held(), kHandlersOf3) << "only the open window's handlers may remain";
  EXPECT_FALSE(trellis::show_window(window)) << "an operation reached a closed window";
  ASSERT_EQ(trellis::list_webview_windows(handle()).size(), 1u);
  EXPECT_EQ(trellis::list_webview_windows(handle())[0].label(), "page-3");
}

}  // namespace
