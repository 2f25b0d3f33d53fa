// Unpacking of update packages: first path component dropped, gzip tar
// only, and packages that try to write outside the receiving directory
// refused with nothing written there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "package_unpack.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace updater_test;
using ::testing::HasSubstr;
using E = Entry;

// receive and outside are siblings under one temp directory, so an entry that climbs out of
// receive with "../outside" reaches the secret file.
struct Layout {
  trellis::ScopedTempDir top = temp_dir();
  fs::path receive = top.path() / "receive";
  fs::path outside = top.path() / "outside";
  Layout() {
    fs::create_directory(receive);
    fs::create_directory(outside);
    write_file(outside / "secret", "keep me");
  }
};

// The top directory's name differs from any bundle name, so the first component is dropped
// whatever it is called.
TEST(Unpack, DropsTheTopLevelDirectoryAndKeepsModesAndLinks) {
  Layout l;
  const std::string pkg = make_package({
      {E::Dir, "Other-Name.app/"},
      {E::Dir, "Other-Name.app/bin/"},
      {E::File, "Other-Name.app/bin/sorrelkite-desktop", "#!/bin/sh\necho new\n", 0755},
      {E::Dir, "Other-Name.app/share/doc/"},
      {E::File, "Other-Name.app/share/doc/notes.txt", "notes", 0644},
      {E::Symlink, "Other-Name.app/share/current", "doc/notes.txt"},
      {E::Symlink, "Other-Name.app/share/doc/up", "../../bin"},
      {E::Hardlink, "Other-Name.app/bin/again", "Other-Name.app/bin/sorrelkite-desktop"},
  });
  const auto r = trellis::unpack_package(bytes_of(pkg), l.receive);
  ASSERT_TRUE(r) << r.error().message;

  const std::map<std::string, std::string> expected = {
      {"bin/", ""},
      {"bin/sorrelkite-desktop", "#!/bin/sh\necho new\n"},
      {"bin/again", "#!/bin/sh\necho new\n"},
      {"share/", ""},
      {"share/doc/", ""},
      {"share/doc/notes.txt", "notes"},
      {"share/current", "-> doc/notes.txt"},
      {"share/doc/up", "-> ../../bin"},
  };
  // In snapshots, symbolic links show as "-> target", so these check that links were created and
  // not followed.
  EXPECT_EQ(snapshot(l.receive), expected);
  EXPECT_EQ(fs::status(l.receive / "bin/sorrelkite-desktop").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  // Same file on disk, so the hard link was made as a link and not as a copy.
  EXPECT_TRUE(fs::equivalent(l.receive / "bin/again", l.receive / "bin/sorrelkite-desktop"));
}

TEST(Unpack, PackageMadeByTheTarTool) {
  Layout l;
  const fs::path src = l.top.path() / "Build Dir" / "sorrelkite.app";
  fs::create_directories(src / "bin");
  fs::create_directories(src / "lib" / "deep");
  write_file(src / "bin" / "sorrelkite-desktop", "binary", 0755);
  write_file(src / "lib" / "deep" / "libx.so.1", "library");
  fs::create_symlink("deep/libx.so.1", src / "lib" / "libx.so");
  const fs::path pkg = l.top.path() / "pkg.tar.gz";
  // With -C, the archive's first component is sorrelkite.app, so the unpacked tree must equal src
  // itself.
  ASSERT_EQ(run_tool({"tar", "czf", pkg.string(), "-C", src.parent_path().string(), "sorrelkite.app"}), 0);

  const auto r = trellis::unpack_package(bytes_of(read_file(pkg)), l.receive);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(snapshot(l.receive), snapshot(src));
  EXPECT_NE(fs::status(l.receive / "bin" / "sorrelkite-desktop").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST(Unpack, DotPrefixedArchiveUnpacksTheSame) {
  Layout l;
  // "./" counts as the first component and is dropped like a name.
  const std::string pkg = make_package({{E::Dir, "./"}, {E::Dir, "./bin/"}, {E::File, "./bin/app", "x", 0755}});
  ASSERT_TRUE(trellis::unpack_package(bytes_of(pkg), l.receive));
  EXPECT_EQ(snapshot(l.receive), (std::map<std::string, std::string>{{"bin/", ""}, {"bin/app", "x"}}));
}

struct Hostile {
  const char* name;
  std::vector<Entry> entries;  // "OUT" in a path or target is replaced by the outside directory
  const char* expected;
};

TEST(Unpack, HostileEntriesFailAndWriteNothingOutside) {
  const std::vector<Hostile> cases = {
      {"climbs out with ..", {{E::Dir, "app/"}, {E::File, "app/../../outside/evil", "x"}}, "climbs out"},
      {".. inside the bundle path", {{E::File, "app/bin/../../evil", "x"}}, "climbs out"},
      {"absolute path", {{E::File, "OUT/evil", "x"}}, "absolute"},
      {"absolute after stripping", {{E::File, "app//OUT/evil", "x"}}, "absolute"},
      {"symlink to an absolute path", {{E::Symlink, "app/link", "OUT"}}, "absolute"},
      {"symlink climbing out", {{E::Dir, "app/sub/"}, {E::Symlink, "app/sub/link", "../../outside"}},
       "points outside"},
      {"write through an inside symlink",
       {{E::Dir, "app/real/"}, {E::Symlink, "app/link", "real"}, {E::File, "app/link/f", "x"}},
       "symbolic link"},
      {"symlink replaced by a file of the same name",
       {{E::Symlink, "app/link", "target"}, {E::File, "app/link", "x"}}, "symbolic link"},
      {"chain of links that escapes",
       {{E::Symlink, "app/here", "."}, {E::Symlink, "app/escape", "here/../outside"}}, "points outside"},
      {"hardlink climbing out", {{E::Hardlink, "app/h", "app/../../outside/secret"}}, "climbs out"},
      {"hardlink to an absolute path", {{E::Hardlink, "app/h", "OUT/secret"}}, "absolute"},
      {"hardlink to a top-level name", {{E::Hardlink, "app/h", "outside"}}, "points outside"},
      {"hardlink through a symlink",
       {{E::Dir, "app/real/"}, {E::File, "app/real/f", "x"}, {E::Symlink, "app/link", "real"},
        {E::Hardlink, "app/h", "app/link/f"}},
       "symbolic link"},
  };
  for (const auto& c : cases) {
    Layout l;
    std::vector<Entry> entries = c.entries;
    for (auto& e : entries) {
      // Only the first OUT in a path or target is replaced.
      for (std::string* s : {&e.path, &e.data}) {
        if (const auto at = s->find("OUT"); at != std::string::npos) s->replace(at, 3, l.outside.string());
      }
    }
    // The snapshot of the whole temp directory, minus every key under "receive/", covers the
    // outside directory and the top level.
    const auto outside_only = [&] {
      auto m = snapshot(l.top.path());
      std::erase_if(m, [](const auto& kv) { return kv.first.starts_with("receive/"); });
      return m;
    };
    // It is taken before unpacking, so any file made, changed or removed outside receive fails the
    // case.
    const auto before = outside_only();
    const auto r = trellis::unpack_package(bytes_of(make_package(entries)), l.receive);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message, HasSubstr(c.expected)) << c.name;
    // Only the receiving directory may have changed.
    EXPECT_EQ(outside_only(), before) << c.name;
  }
}

TEST(Unpack, OnlyGzipTarIsAccepted) {
  // Incompressible content, so that half the package still holds the first
  // header and the cut falls inside the file's data.
  std::string noise(20000, '\0');
  std::uint32_t x = 12345;
  // Top bytes of a linear congruential sequence: the same on every run and hard for gzip to
  // shrink.
  for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  const std::vector<Entry> tree = {{E::Dir, "app/"}, {E::File, "app/f", noise}};
  const std::string good = make_package(tree);
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"plain tar", make_package(tree, false), "not gzip-compressed"},
      {"not an archive", "just some text that is no archive", "not a gzip-compressed tar"},
      {"empty", "", "not a gzip-compressed tar"},
      {"truncated", good.substr(0, good.size() / 2), "truncated"},
  };
  for (const auto& c : cases) {
    Layout l;
    const auto r = trellis::unpack_package(bytes_of(c.bytes), l.receive);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message, HasSubstr(c.expected)) << c.name;
  }
}

// A write that falls short (a full disk) must fail the unpacking, not pass
// as a warning. The file size limit makes writes fail with EFBIG; it is set
// in a child process so the test runner keeps its own limits.
TEST(Unpack, FailedWriteFailsTheUnpacking) {
  Layout l;
  const std::string pkg =
      make_package({{E::Dir, "app/"}, {E::File, "app/small", "ok"}, {E::File, "app/big", std::string(256 * 1024, 'b')}});
  const fs::path message_file = l.top.path() / "message";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Without ignoring SIGXFSZ, a write past the limit would kill the child instead of failing
    // with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    // The 64 KiB limit lets the 2-byte file through but stops the 256 KiB one partway.
    rlimit lim{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    const auto r = trellis::unpack_package(bytes_of(pkg), l.receive);
    if (!r) write_file(message_file, r.error().message);
    // Exit codes are inverted: 0 means unpacking failed as wanted. _exit keeps the child out of
    // the test runner's exit handling.
    _exit(r ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "unpacking succeeded despite a failed write";
  // The error must name the entry whose write failed.
  EXPECT_THAT(read_file(message_file), HasSubstr("app/big"));
}

}  // namespace
