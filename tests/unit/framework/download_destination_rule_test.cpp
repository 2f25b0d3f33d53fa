// The framework's download destinations: the window's handler has its say,
// and an existing file is never overwritten: the next free name is taken.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/downloads.hpp"
#include "trellis/headless.hpp"
#include "trellis/window.hpp"

#include "headless_app_test.hpp"

namespace {

namespace hl = trellis::headless;
namespace fs = std::filesystem;

// " (n)" goes before the last extension, so archive.tar.gz becomes archive.tar (1).gz. A name
// without a dot, a leading-dot name and a trailing-dot name get the number at the end. A dot in
// the directory part is ignored, and a relative path works the same way.
TEST(NextFreePath, NumbersTheNameBeforeItsExtension) {
  struct Case {
    std::string path;
    std::set<std::string> taken;
    std::string expected;
  } cases[] = {
      {"/d/report.pdf", {}, "/d/report.pdf"},
      {"/d/report.pdf", {"/d/report.pdf"}, "/d/report (1).pdf"},
      {"/d/report.pdf", {"/d/report.pdf", "/d/report (1).pdf"}, "/d/report (2).pdf"},
      // A gap is filled: the first free number wins.
      {"/d/report.pdf", {"/d/report.pdf", "/d/report (2).pdf"}, "/d/report (1).pdf"},
      {"/d/archive.tar.gz", {"/d/archive.tar.gz"}, "/d/archive.tar (1).gz"},
      {"/d/README", {"/d/README"}, "/d/README (1)"},
      {"/d/.profile", {"/d/.profile"}, "/d/.profile (1)"},
      {"/d/name.", {"/d/name."}, "/d/name. (1)"},
      {"/d.v2/notes", {"/d.v2/notes"}, "/d.v2/notes (1)"},
      {"plain.txt", {"plain.txt"}, "plain (1).txt"},
  };
  for (const auto& c : cases) {
    // The taken set answers whether each candidate path exists, so no file system is involved.
    auto got = trellis::next_free_path(c.path, [&](const std::string& p) { return c.taken.count(p) > 0; });
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(*got, c.expected) << c.path;
  }
}

TEST(NextFreePath, FailsWhenEveryNameIsTaken) {
  // When every candidate is taken, the search gives up with an error naming the requested path.
  auto got = trellis::next_free_path("/d/report.pdf", [](const std::string&) { return true; });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "no free file name for /d/report.pdf");
}

// Only the last path component is kept, so "../../.bashrc" gives ".bashrc". An empty result, "..",
// or a name ending in a slash gives "download". A tab becomes an underscore, and non-ASCII letters
// are kept.
TEST(DownloadFileName, KeepsOneSafePathComponent) {
  struct Case {
    std::string suggested, expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},   {"../../.bashrc", ".bashrc"}, {"a/b/c.txt", "c.txt"},
      {"", "download"},               {"..", "download"},           {"dir/", "download"},
      {"tab\there.txt", "tab_here.txt"}, {"报告.pdf", "报告.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(trellis::download_file_name(c.suggested), c.expected) << c.suggested;
}

// A headless application with one window and a temporary Downloads folder.
class DownloadDecision : public trellis_test::HeadlessAppTest<> {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so afterwards pattern holds the created
    // directory's name.
    char pattern[] = "/tmp/trellis-downloads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    start_app(trellis::AppContext{});
  }
  void TearDown() override {
    // The app is torn down first, then the directory is removed using the error_code form, so a
    // failed cleanup does not throw.
    HeadlessAppTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  trellis::WebviewWindow window(std::shared_ptr<trellis::DownloadHandler> handler) {
    // Each window gets a new label (w1, w2, ...). The handler is attached only when one is given.
    auto builder = trellis::new_window_builder(handle(), "w" + std::to_string(++windows_), url());
    if (handler) trellis::set_builder_handler(builder, std::move(handler));
    auto w = trellis::build_webview_window(std::move(builder));
    EXPECT_TRUE(w) << w.error().message;
    return *w;
  }
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "existing"; }
  static trellis::Url url() { return *trellis::Url::parse("https://files.example/report.pdf"); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  int windows_ = 0;
};

TEST_F(DownloadDecision, AnExistingFileIsNeverOverwritten) {
  auto plain = window(nullptr);
  touch("report.pdf");
  touch("report (1).pdf");
  // report.pdf and report (1).pdf exist, so the download gets report (2).pdf.
  auto got = hl::start_download(plain, url(), at("report.pdf"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, at("report (2).pdf"));
}

TEST_F(DownloadDecision, TheHandlerMayMoveOrCancelAndTheFreeNameAppliesAfterIt) {
  std::vector<std::string> seen;
  // The handler sees the proposed destination and replaces it with moved.pdf. That file already
  // exists, so the free-name rule, applied after the handler, gives moved (1).pdf.
  auto moving = window(std::make_shared<trellis::DownloadHandler>(
      [&](const trellis::WebviewWindow&, trellis::DownloadEvent& event) {
        auto& requested = std::get<trellis::DownloadRequested>(event);
        seen.push_back(requested.destination);
        requested.destination = at("moved.pdf");
        return true;
      }));
  touch("moved.pdf");
  auto got = hl::start_download(moving, url(), "/proposed/report.pdf");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, at("moved (1).pdf"));
  EXPECT_EQ(seen, std::vector<std::string>{"/proposed/report.pdf"});

  auto cancelling = window(std::make_shared<trellis::DownloadHandler>(
      [](const trellis::WebviewWindow&, trellis::DownloadEvent&) { return false; }));
  // A handler returning false cancels the download, so no destination is returned.
  EXPECT_FALSE(hl::start_download(cancelling, url(), at("report.pdf")));
}

TEST_F(DownloadDecision, TheEndIsReportedToTheHandlerOnly) {
  std::vector<std::pair<std::optional<std::string>, bool>> finished;
  auto watched = window(std::make_shared<trellis::DownloadHandler>(
      [&](const trellis::WebviewWindow&, trellis::DownloadEvent& event) {
        // Here the handler is only ever given finished events; std::get would throw on any other
        // alternative.
        auto& done = std::get<trellis::DownloadFinished>(event);
        finished.emplace_back(done.path, done.success);
        return true;
      }));
  // Of four reports, two go to the watched window, one to a window without a handler and one to no
  // window. Only the first two reach a handler, with path and success passed through unchanged.
  trellis::report_download_finished(watched, url(), at("report.pdf"), true);
  trellis::report_download_finished(watched, url(), std::nullopt, false);
  trellis::report_download_finished(window(nullptr), url(), std::nullopt, false);
  trellis::report_download_finished(std::nullopt, url(), std::nullopt, false);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0], (std::pair<std::optional<std::string>, bool>{at("report.pdf"), true}));
  EXPECT_EQ(finished[1], (std::pair<std::optional<std::string>, bool>{std::nullopt, false}));
}

}  // namespace
