// A disk that fills up while the package is unpacked: the installation
// fails, the installed bundle stays byte for byte as it was, and nothing
// is left in the temporary location. The file size limit stands in for the
// full disk (writes past it fail with EFBIG); it is set in a child process
// so that the test runner keeps its own limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include "update_install.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace updater_test;
using E = Entry;

TEST(InstallFullDisk, FailsAndKeepsTheBundle) {
  auto dir = temp_dir();
  trellis::InstallSettings settings;
  settings.bundle = dir.path() / "install" / "sorrelkite";
  settings.temp_dir = dir.path() / "tmp";
  settings.identifier = "example.sorrelkite.desktop";
  settings.executable = "bin/sorrelkite-desktop";
  fs::create_directories(*settings.temp_dir);
  fs::create_directories(settings.bundle / "bin");
  write_file(settings.bundle / "bin" / "sorrelkite-desktop", "old build", 0755);
  const auto before = snapshot(settings.bundle);
  const std::string package = make_package(with_marker({{E::Dir, "app/"},
                                                        {E::File, "app/bin/sorrelkite-desktop", "new build", 0755},
                                                        {E::File, "app/share/data", std::string(512 * 1024, 'd')}},
                                                       "app"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{128 * 1024, 128 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(trellis::install_package(bytes_of(package), "", settings) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the installation succeeded although the disk was full";
  EXPECT_EQ(snapshot(settings.bundle), before);
  EXPECT_TRUE(fs::is_empty(*settings.temp_dir)) << "temporary directories were left behind";
}

}  // namespace
