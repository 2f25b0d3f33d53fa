// Secondary windows: numbering, the window description, refusals, titles,
// and what a secondary window does not have.
#include <gtest/gtest.h>

#include "app_origin.hpp"
#include "core/app_state.hpp"
#include "secondary_windows.hpp"
#include "shell_fixture.hpp"

namespace sorrelkite {
namespace {

namespace hl = trellis::headless;
using testing::kOrigin;
using testing::kOriginHost;
using testing::parse_url;
using testing::ShellTest;

// Secondary windows are labelled "page-" plus their number from SECONDARY_WINDOW_COUNTER.
std::string label_of(std::uint64_t number) { return "page-" + std::to_string(number); }

class SecondaryWindows : public ShellTest {
 protected:
  // Every request comes from the main window. Features default to none.
  trellis::NewWindowResponse request(const std::string& url, trellis::WindowFeatures features = {}) {
    return hl::request_new_window(main_window(), parse_url(url), std::move(features));
  }
};

TEST_F(SecondaryWindows, AreNumberedInOrderAndAFailedBuildUsesUpItsNumber) {
  build_and_start();
  // The counter is shared by all tests in the process, so numbers are taken relative to its
  // current value.
  const std::uint64_t first = SECONDARY_WINDOW_COUNTER.load();
  auto a = request(kOrigin + "/a");
  auto b = request(kOrigin + "/b");
  ASSERT_TRUE(a.window && b.window);
  EXPECT_EQ(a.window->label(), label_of(first));
  EXPECT_EQ(b.window->label(), label_of(first + 1));

  // The build of the third window is made to fail. Its number is still consumed, so the next
  // window is first + 3.
  hl::fail_operation(handle(), "create", label_of(first + 2));
  auto failed = request(kOrigin + "/c");
  EXPECT_FALSE(failed.window);
  EXPECT_FALSE(trellis::find_webview_window(handle(), label_of(first + 2)));
  auto next = request(kOrigin + "/d");
  ASSERT_TRUE(next.window);
  EXPECT_EQ(next.window->label(), label_of(first + 3));
  // A closed window's number is not reused either.
  EXPECT_FALSE(hl::deliver_window_event(*a.window, trellis::WindowEventKind::CloseRequested));
  auto after_close = request(kOrigin + "/e");
  ASSERT_TRUE(after_close.window);
  EXPECT_EQ(after_close.window->label(), label_of(first + 4));
  EXPECT_TRUE(trellis::find_webview_window(handle(), "main")) << "closing a secondary window leaves the main one";
}

TEST_F(SecondaryWindows, TakeThePositionAndConfigurationButNeverTheSize) {
  build_and_start();
  auto configuration = std::make_shared<int>(7);
  trellis::WindowFeatures features;
  // Position and size are both requested. Only the position is taken; the inner size stays 980 by
  // 760 and no minimum size is set.
  features.position = {{40.0, 60.0}};
  features.size = {{400.0, 300.0}};
  // The configuration is compared by pointer, showing that the request's own object reaches the
  // new window's description.
  features.configuration.native = configuration;
  auto response = request(kOrigin + "/popup?id=1#x", features);
  ASSERT_TRUE(response.window);
  auto rec = hl::record(*response.window);
  EXPECT_EQ(rec.title, "Sorrelkite");
  EXPECT_EQ(rec.url, kOrigin + "/popup?id=1#x");
  EXPECT_EQ(rec.inner_size, (std::pair{980.0, 760.0}));
  EXPECT_EQ(rec.position, (std::pair{40.0, 60.0}));
  EXPECT_FALSE(rec.min_inner_size);
  EXPECT_EQ(rec.init_scripts, std::vector<std::string>{print_bridge_script()});
  // A secondary window gets the print bridge as its only init script. Its description has
  // navigation and document-title handlers but none for page load, new windows or downloads.
  const auto& d = response.window->state().description;
  EXPECT_EQ(d.configuration.native, configuration) << "the request's web-view configuration is used";
  EXPECT_FALSE(d.on_page_load);
  EXPECT_FALSE(d.on_new_window);
  EXPECT_FALSE(d.on_download);
  EXPECT_TRUE(d.on_navigation);
  EXPECT_TRUE(d.on_document_title);

  auto plain = request(kOrigin + "/popup2");
  ASSERT_TRUE(plain.window);
  // Without a requested position, none is recorded and the platform chooses one.
  EXPECT_FALSE(hl::record(*plain.window).position) << "no requested position: the platform places it";
  EXPECT_EQ(hl::record(*plain.window).inner_size, (std::pair{980.0, 760.0}));
}

TEST_F(SecondaryWindows, RequestsOutsideTheOriginNeverOpenAWindow) {
  build_and_start();
  struct Case {
    std::string url;
    bool window;
    std::vector<std::string> opened;
  } cases[] = {
      {"blob:" + kOrigin + "/0a1b", true, {}},
      {"about:blank", false, {}},
      {"data:text/html,hello", false, {}},
      {"blob:https://other.example/0a1b", false, {}},
      {"file:///etc/passwd", false, {}},
      {"javascript:void(0)", false, {}},
      {"https://other.example/x", false, {"https://other.example/x"}},
      {"http://" + kOriginHost + "/x", false, {"http://" + kOriginHost + "/x"}},
      {"mailto:someone@example.com", false, {"mailto:someone@example.com"}},
  };
  // Only the origin, its own blob: URLs included, opens a window. about:, data:, foreign blob:,
  // file: and javascript: do nothing, though about:, data: and blob: load in place as navigations.
  // Outside http, https and mailto go to the browser.
  for (const auto& c : cases) {
    // Counts are taken before each request, so each case checks only what its own request added.
    const auto windows_before = trellis::list_webview_windows(handle()).size();
    const auto opened_before = hl::opened_uris(handle()).size();
    auto response = request(c.url);
    EXPECT_EQ(response.window.has_value(), c.window) << c.url;
    EXPECT_EQ(trellis::list_webview_windows(handle()).size(), windows_before + (c.window ? 1 : 0)) << c.url;
    auto opened = hl::opened_uris(handle());
    EXPECT_EQ(std::vector<std::string>(opened.begin() + static_cast<std::ptrdiff_t>(opened_before), opened.end()),
              c.opened)
        << c.url;
  }
}

// The window title follows the page title, and the main window keeps "Sorrelkite".
TEST_F(SecondaryWindows, FollowTheirPageTitleAndKeepTheLastOneWhenSettingFails) {
  build_and_start();
  auto response = request(kOrigin + "/popup");
  ASSERT_TRUE(response.window);
  auto window = *response.window;
  hl::deliver_title(window, "First");
  hl::deliver_title(window, "第二个标题");
  EXPECT_EQ(hl::record(window).title, "第二个标题");
  EXPECT_EQ(hl::record(main_window()).title, "Sorrelkite") << "the main window keeps its own title";
  // When set_title fails, the previous title stays.
  hl::fail_operation(handle(), "set_title", window.label());
  hl::deliver_title(window, "Third");
  EXPECT_EQ(hl::record(window).title, "第二个标题");
}

TEST_F(SecondaryWindows, TheirOwnRequestsReachNoHandlerOfTheShell) {
  build_and_start();
  auto response = request(kOrigin + "/popup");
  ASSERT_TRUE(response.window);
  auto window = *response.window;
  const auto windows_before = trellis::list_webview_windows(handle()).size();
  // Without a new-window handler on the secondary window, both requests are refused and nothing
  // reaches the opener.
  EXPECT_FALSE(hl::request_new_window(window, parse_url(kOrigin + "/nested"), {}).window);
  EXPECT_FALSE(hl::request_new_window(window, parse_url("https://other.example/"), {}).window);
  EXPECT_EQ(trellis::list_webview_windows(handle()).size(), windows_before);
  EXPECT_TRUE(hl::opened_uris(handle()).empty());
  // The framework's own default: the proposed destination, unchanged.
  auto destination = hl::start_download(window, parse_url(kOrigin + "/report.pdf"), "/nonexistent-dir/report.pdf");
  ASSERT_TRUE(destination) << destination.error().message;
  EXPECT_EQ(*destination, "/nonexistent-dir/report.pdf");
}

}  // namespace
}  // namespace sorrelkite
