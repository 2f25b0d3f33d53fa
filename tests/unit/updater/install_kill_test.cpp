// Killing the installer at many points: the installation runs in a child
// process that strace kills with SIGKILL when it enters its N-th system
// call, for N across the whole run. Whatever the point, the bundle path
// must hold the complete old bundle or the complete new one, never a mix
// and never nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "update_install.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace updater_test;
using E = Entry;
using Clock = std::chrono::steady_clock;

std::vector<Entry> tree(const std::string& top, const std::string& version) {
  std::vector<Entry> entries = {{E::Dir, top + "/"}, {E::Dir, top + "/bin/"}, {E::Dir, top + "/share/"},
                                {E::File, top + "/bin/sorrelkite-desktop", "build " + version, 0755}};
  for (int i = 0; i < 24; ++i) {
    entries.push_back({E::File, top + "/share/part-" + std::to_string(i), version + " part " + std::to_string(i)});
  }
  entries.push_back({E::Symlink, top + "/share/current", "part-0"});
  return with_marker(entries, top);
}

bool traced(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  }
  return false;
}

enum class Outcome { Killed, Finished, Failed };

class InstallKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.bundle = dir_.path() / "install" / "sorrelkite";
    settings_.temp_dir = dir_.path() / "tmp";
    settings_.identifier = "example.sorrelkite.desktop";
    settings_.executable = "bin/sorrelkite-desktop";
  }

  void reset_bundle() {
    std::error_code ec;
    fs::remove_all(dir_.path() / "install", ec);
    fs::remove_all(*settings_.temp_dir, ec);
    fs::create_directories(*settings_.temp_dir);
    fs::create_directories(settings_.bundle.parent_path());
    fs::create_directories(settings_.bundle / "bin");
    fs::create_directories(settings_.bundle / "share");
    write_file(settings_.bundle / "bin" / "sorrelkite-desktop", "build 0.13.1", 0755);
    for (int i = 0; i < 24; ++i) {
      write_file(settings_.bundle / "share" / ("part-" + std::to_string(i)), "0.13.1 part " + std::to_string(i));
    }
    fs::create_symlink("part-0", settings_.bundle / "share" / "current");
  }

  // Installs in a child process under strace, which kills it on entering
  // the `when`-th system call of `set`. Now and then this sandbox refuses
  // to let strace attach to one particular child; a fresh child is tried.
  Outcome install_killed_at(const std::string& set, int when) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      attach_failed_ = false;
      const Outcome outcome = try_install_killed_at(set, when);
      if (!attach_failed_) return outcome;
    }
    return Outcome::Failed;
  }

  Outcome try_install_killed_at(const std::string& set, int when) {
    int gate[2];
    EXPECT_EQ(pipe(gate), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(gate[1]);
      char go = 0;
      if (read(gate[0], &go, 1) != 1) _exit(3);
      const auto done = trellis::install_package(bytes_of(package_), "", settings_);
      _exit(done ? 0 : 1);
    }
    close(gate[0]);
    const std::string inject = "inject=" + set + ":signal=KILL:when=" + std::to_string(when);
    std::vector<std::string> argv = {"strace", "-q", "-o", "/dev/null", "-e", "trace=" + set, "-e", inject,
                                     "-p", std::to_string(child)};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // On a loaded machine strace now and then gives up attaching; it is
    // started again until it holds the child or the time is up.
    pid_t tracer = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!traced(child) && Clock::now() < deadline) {
      int tracer_status = 0;
      if (tracer == 0 || waitpid(tracer, &tracer_status, WNOHANG) == tracer) {
        tracer = 0;
        EXPECT_EQ(posix_spawnp(&tracer, "strace", nullptr, nullptr, args.data(), environ), 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!traced(child)) {
      attach_failed_ = true;
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      if (tracer != 0) {
        kill(tracer, SIGKILL);
        waitpid(tracer, nullptr, 0);
      }
      close(gate[1]);
      return Outcome::Failed;
    }
    // The child may already be gone (killed on its first traced call, the
    // read that waits on this gate): a broken pipe is then expected.
    signal(SIGPIPE, SIG_IGN);
    (void)!write(gate[1], "g", 1);
    close(gate[1]);
    int status = 0;
    waitpid(child, &status, 0);
    int tracer_status = 0;
    waitpid(tracer, &tracer_status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Outcome::Killed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Finished : Outcome::Failed;
  }

  // Kills at every `stride`-th call of `set` until a run finishes; checks
  // the bundle after each run and counts which bundle it held.
  void sweep(const std::string& set, int stride) {
    for (int when = 1;; when += stride) {
      SCOPED_TRACE(set + " call " + std::to_string(when));
      reset_bundle();
      const Outcome outcome = install_killed_at(set, when);
      ASSERT_FALSE(attach_failed_) << "strace could not attach to the installer (five children tried)";
      ASSERT_NE(outcome, Outcome::Failed);
      ASSERT_TRUE(fs::is_directory(settings_.bundle)) << "the bundle path is empty";
      const auto now = snapshot(settings_.bundle);
      const bool is_old = now == old_, is_new = now == new_;
      ASSERT_TRUE(is_old || is_new) << "the bundle holds a mix";
      ++(is_new ? new_seen_ : old_seen_);
      if (outcome == Outcome::Finished) {
        EXPECT_TRUE(is_new);
        return;
      }
      ASSERT_LT(when, 20000) << "the installation never finished";
    }
  }

  trellis::ScopedTempDir dir_ = temp_dir();
  trellis::InstallSettings settings_;
  std::string package_ = make_package(tree("sorrelkite-0.13.2", "0.13.2"));
  std::map<std::string, std::string> old_, new_;
  int old_seen_ = 0, new_seen_ = 0;
  bool attach_failed_ = false;
};

TEST_F(InstallKillTest, BundleIsAlwaysCompleteOldOrCompleteNew) {
  reset_bundle();
  old_ = snapshot(settings_.bundle);
  ASSERT_TRUE(trellis::install_package(bytes_of(package_), "", settings_));
  new_ = snapshot(settings_.bundle);
  ASSERT_NE(old_, new_);

  // Every call that touches the file system, one after the other, then
  // every rename exactly, so that the points around the exchange are all hit.
  sweep("%file,%desc", 1);
  sweep("rename,renameat,renameat2", 1);
  RecordProperty("killed_with_old_bundle", old_seen_);
  RecordProperty("killed_with_new_bundle", new_seen_);
  EXPECT_GT(old_seen_, 0);
  EXPECT_GT(new_seen_, 1) << "no kill fell after the exchange";
}

}  // namespace
