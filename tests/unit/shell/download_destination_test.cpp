// The main window's download handler: every download goes to the Downloads
// folder under the proposed name, and the handler never cancels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_origin.hpp"
#include "download_destination.hpp"
#include "shell_fixture.hpp"

namespace sorrelkite {
namespace {

namespace hl = trellis::headless;
using testing::ShellTest;

// The value is only handed to the headless app as its Downloads folder. Nothing is written there.
const std::string DOWNLOADS = "/home/user/Downloads";

// The parse result is dereferenced unchecked, so APP_ORIGIN plus the path must parse.
trellis::Url file_url() { return *trellis::Url::parse(std::string(APP_ORIGIN) + "/files/report.pdf"); }

TEST(PathFileName, IsTheLastComponentUnlessThereIsNone) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"/tmp/x/report.pdf", "report.pdf"}, {"report.pdf", "report.pdf"}, {"a/b/", "b"},
      {"a/b/.", "b"},                      {"//a//b", "b"},              {"", std::nullopt},
      {"/", std::nullopt},                 {"//", std::nullopt},         {".", std::nullopt},
      {"/tmp/..", std::nullopt},           {"..", std::nullopt},         {"/tmp/../x", "x"},
  };
  // The last real component is returned, skipping trailing slashes and "." but not resolving "..".
  // So "a/b/." gives "b", "/tmp/../x" gives "x", and "/tmp/.." or "/" give nullopt.
  for (const auto& c : cases) EXPECT_EQ(path_file_name(c.path), c.name) << '"' << c.path << '"';
}

class DownloadHandler : public ShellTest {
 protected:
  // Sends a requested event through the main window's own handler.
  std::pair<bool, std::string> requested(const std::string& proposed) {
    // The handler may rewrite destination inside the event. It is read back from the event after
    // delivery, together with the handler's answer.
    trellis::DownloadEvent event = trellis::DownloadRequested{file_url(), proposed};
    bool go_on = hl::deliver_download(main_window(), event);
    return {go_on, std::get<trellis::DownloadRequested>(event).destination};
  }
};

TEST_F(DownloadHandler, MovesEveryProposalIntoTheDownloadsFolder) {
  build_and_start();
  hl::set_downloads_folder(handle(), DOWNLOADS);
  struct Case {
    std::string proposed, expected;
  } cases[] = {
      {"/tmp/somewhere/report.pdf", DOWNLOADS + "/report.pdf"},
      {"relative/report.pdf", DOWNLOADS + "/report.pdf"},
      {DOWNLOADS + "/report.pdf", DOWNLOADS + "/report.pdf"},
      {"", ""},
      {"/", "/"},
      {"/tmp/..", "/tmp/.."},
  };
  // Where path_file_name gives nullopt ("", "/", "/tmp/.."), the proposal is left as it is.
  // Otherwise it becomes DOWNLOADS + "/" + name; for example, "relative/report.pdf" becomes
  // "/home/user/Downloads/report.pdf".
  for (const auto& c : cases) {
    auto [go_on, destination] = requested(c.proposed);
    EXPECT_TRUE(go_on) << c.proposed;
    EXPECT_EQ(destination, c.expected) << c.proposed;
  }
}

TEST_F(DownloadHandler, LeavesTheProposalWhenTheDownloadsFolderIsUnknown) {
  build_and_start();
  // With no Downloads folder known, every proposal passes through unchanged and the download still
  // goes on.
  hl::set_downloads_folder(handle(), std::nullopt);
  for (std::string proposed : {"/tmp/somewhere/report.pdf", "", "/"}) {
    auto [go_on, destination] = requested(proposed);
    EXPECT_TRUE(go_on);
    EXPECT_EQ(destination, proposed);
  }
}

TEST_F(DownloadHandler, AnswersTrueToFinishedDownloadsWhateverTheirOutcome) {
  build_and_start();
  for (bool success : {true, false}) {
    // A failed download has no destination path and is still answered true.
    trellis::DownloadEvent event =
        trellis::DownloadFinished{file_url(), success ? std::optional<std::string>(DOWNLOADS + "/r.pdf") : std::nullopt,
                                  success};
    EXPECT_TRUE(hl::deliver_download(main_window(), event));
  }
}

TEST_F(DownloadHandler, ASecondFileOfTheSameNameLandsBesideTheFirst) {
  // mkdtemp replaces the X's in place, so pattern names the new directory afterwards.
  char pattern[] = "/tmp/sk-downloads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  build_and_start();
  hl::set_downloads_folder(handle(), dir.string());
  auto first = hl::start_download(main_window(), file_url(), "/proposed/report.pdf");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (dir / "report.pdf").string());
  // Writing the first file takes the name. The second download of the same proposal must then
  // resolve to "report (1).pdf" in the same directory.
  std::ofstream(*first) << "first";
  auto second = hl::start_download(main_window(), file_url(), "/proposed/report.pdf");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, (dir / "report (1).pdf").string());
  // The directory is removed only when every ASSERT above passed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sorrelkite
