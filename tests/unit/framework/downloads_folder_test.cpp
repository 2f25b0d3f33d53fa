// The Downloads folder: the desktop's configured one, else ~/Downloads when
// it is there, else none (the download keeps the framework's proposal).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/downloads_folder.hpp"

namespace {

struct Case {
  std::optional<std::string> configured;
  bool home_downloads_exists;
  std::optional<std::string> expected;
};

TEST(DownloadsFolder, ConfiguredElseHomeDownloadsWhenItExists) {
  const std::string home = "/home/user";
  const std::vector<Case> cases = {
      {"/home/user/Téléchargements", true, "/home/user/Téléchargements"},
      {"/data/downloads", false, "/data/downloads"},
      // Missing from the user's folder settings: GLib answers the home folder.
      {"/home/user", true, "/home/user/Downloads"},
      {"/home/user/", true, "/home/user/Downloads"},
      {"/home/user/.", true, "/home/user/Downloads"},
      {std::nullopt, true, "/home/user/Downloads"},
      {"", true, "/home/user/Downloads"},
      {"/home/user", false, std::nullopt},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured.value_or("(none)") + (c.home_downloads_exists ? ", ~/Downloads exists" : ""));
    auto folder = trellis::choose_downloads_folder(c.configured, home, [&](const std::string& path) {
      return c.home_downloads_exists && path == "/home/user/Downloads";
    });
    EXPECT_EQ(folder, c.expected);
  }
}

}  // namespace
