// The shell's pages and the command bridge: with the shell's own
// permission tables every call a page makes is refused, whatever page the
// main window shows, and the refusal runs nothing (no window, no dialog).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_origin.hpp"
#include "shell_fixture.hpp"

namespace sorrelkite {
namespace {

namespace hl = trellis::headless;
using testing::ShellTest;

TEST_F(ShellTest, EveryBridgeCallOfEveryPageIsRefusedAndRunsNothing) {
  build_and_start();
  auto window = main_window();
  const std::vector<std::string> pages = {app_url("/").href(), app_url("/notes/1").href(),
                                          "data:text/html,<script>alert(1)</script>"};
  const std::vector<std::string> commands = {"dialog|message", "plugin:dialog|message", "opener|open_url",
                                             "made_up_command"};
  for (const std::string& page : pages) {
    auto url = trellis::Url::parse(page);
    ASSERT_TRUE(url.has_value()) << page;
    hl::deliver_page_load(window, trellis::PageLoadKind::Finished, *url);
    hl::clear_operations(handle());
    for (const std::string& command : commands) {
      SCOPED_TRACE(page + " " + command);
      const std::string raw =
          nlohmann::json{{"cmd", command}, {"args", {{"message", "hi"}, {"title", "t"}}}}.dump();
      auto answer = hl::invoke_command(window, raw);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().what(), "Command " + command + " not allowed by ACL");
    }
    hl::pump(handle());
    EXPECT_TRUE(hl::operations(handle()).empty()) << "a refused call must reach no window";
    EXPECT_TRUE(hl::opened_uris(handle()).empty());
    EXPECT_EQ(trellis::list_webview_windows(handle()).size(), 1u);
  }
}

}  // namespace
}  // namespace sorrelkite
