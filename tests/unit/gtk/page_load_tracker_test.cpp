// Which of WebKit's load events reach the window's page-load handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/gtk/page_load_tracker.hpp"

namespace {

using trellis::PageLoadKind;
using Tracker = trellis::gtk::PageLoadTracker;

// S, C, F: WebKit's started, committed and finished load events; X: the
// load failed without an error page (policy, cancel), E: with one.
std::vector<PageLoadKind> replay(const std::string& events) {
  Tracker tracker;
  std::vector<PageLoadKind> reported;
  for (char e : events) {
    std::optional<PageLoadKind> kind;
    switch (e) {
      case 'S': kind = tracker.step(Tracker::Step::Started); break;
      case 'C': kind = tracker.step(Tracker::Step::Committed); break;
      case 'F': kind = tracker.step(Tracker::Step::Finished); break;
      case 'X': tracker.failed(false); break;
      case 'E': tracker.failed(true); break;
      default: ADD_FAILURE() << "unknown event " << e;
    }
    if (kind) reported.push_back(*kind);
  }
  return reported;
}

constexpr auto St = PageLoadKind::Started;
constexpr auto Fi = PageLoadKind::Finished;

TEST(PageLoadTracker, ReportsWhatThePageShows) {
  const std::vector<std::pair<std::string, std::vector<PageLoadKind>>> cases = {
      {"SCF", {St, Fi}},
      // Never committed: a download, a refused (redirected) navigation, a
      // 204, an interruption by policy, a cancel. The page stays loaded.
      {"SCF" "SXF", {St, Fi}},
      {"SCF" "SXF" "SXF" "SCF", {St, Fi, St, Fi}},
      // A failed load: WebKit's error page replaces the page but is no page.
      {"SCF" "SEF" "SCF", {St, Fi, St}},
      {"SEF" "SCF" "SCF", {St, St, Fi}},
      // Failures after the commit.
      {"SCXF", {St}},
      {"SCEF" "SCF", {St, St}},
      {"SCEF" "SCF" "SCF", {St, St, St, Fi}},
  };
  for (const auto& [events, expected] : cases) {
    SCOPED_TRACE(events);
    EXPECT_EQ(replay(events), expected);
  }
}

}  // namespace
