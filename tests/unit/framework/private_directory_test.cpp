// The directories that keep the web views' cookies and site data: created,
// or tightened, so that only the user can read them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/private_directory.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Masking with 07777 keeps the permission bits, including setuid, setgid and sticky, and drops the
// file-type bits. The helper returns a value, so it checks stat with EXPECT, not ASSERT.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The call creates both the leaf and the intermediate "share" folder, each with mode 0700. The
// temporary root itself is not checked.
TEST(PrivateDirectory, MissingDirectoryAndParentsAreCreatedOwnerOnly) {
  TempDir tmp("sk-private-");
  const fs::path dir = tmp.path() / "share" / "org.example.app";
  ASSERT_TRUE(trellis::make_private_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
}

// Every starting mode, from already private to open to all, ends as 0700. The file inside keeps
// its contents.
TEST(PrivateDirectory, ExistingDirectoryIsTightenedAndKeepsItsContents) {
  for (mode_t before : {0700u, 0711u, 0750u, 0755u, 0777u}) {
    TempDir tmp("sk-private-");
    const fs::path dir = tmp.path() / "data";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // mkdir's mode is filtered by the process umask, so only chmod sets `before` exactly.
    ASSERT_EQ(chmod(dir.c_str(), before), 0);
    write_file(dir / "cookies.sqlite", "kept");
    // std::oct prints the mode in octal in failure messages, so 0755 shows as 755 rather than 493.
    ASSERT_TRUE(trellis::make_private_directory(dir)) << std::oct << before;
    EXPECT_EQ(mode_of(dir), 0700u) << std::oct << before;
    EXPECT_EQ(read_file(dir / "cookies.sqlite"), "kept");
  }
}

// Both the file itself and a path beneath it are refused, and each error names the file. The file
// keeps its contents and its 0644 mode.
TEST(PrivateDirectory, FileInTheWayIsAnErrorAndStaysAsItWas) {
  TempDir tmp("sk-private-");
  const fs::path file = tmp.path() / "data";
  write_file(file, "not a directory", 0644);
  for (const fs::path& dir : {file, file / "app"}) {
    auto made = trellis::make_private_directory(dir);
    ASSERT_FALSE(made) << dir;
    EXPECT_NE(made.error().message.find(file.string()), std::string::npos) << made.error().message;
  }
  EXPECT_EQ(read_file(file), "not a directory");
  EXPECT_EQ(mode_of(file), 0644u);
}

// An existing directory is adopted only when nothing in it is another
// user's or leads out of it, and when the user can write it; otherwise it
// is refused, naming the entry, and left as it was.
TEST(PrivateDirectory, AdoptionTable) {
  // Tests run as root, which can hand entries to any other user.
  ASSERT_EQ(geteuid(), 0u) << "the table needs root to plant another user's entries";
  // Any uid other than root's works; it only has to make entries belong to someone other than the
  // user running the test.
  const uid_t other = 4242;
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir, const fs::path& outside)> plant;
    // The refusal is a substring expected in the error message.
    std::string refusal;  // empty: adopted
  };
  const std::vector<Case> cases = {
      {"empty", [](const fs::path&, const fs::path&) {}, ""},
      {"the user's files and folders",
       [](const fs::path& d, const fs::path&) {
         write_file(d / "cookies.sqlite", "c");
         write_file(d / "storage" / "local" / "x.db", "s");
       },
       ""},
      {"hard links inside the directory",
       [](const fs::path& d, const fs::path&) {
         write_file(d / "blobs" / "a", "blob");
         ASSERT_EQ(link((d / "blobs" / "a").c_str(), (d / "record-blob").c_str()), 0);
       },
       ""},
      {"symbolic link inside the directory",
       [](const fs::path& d, const fs::path&) {
         write_file(d / "storage" / "x.db", "s");
         // The relative target "storage" resolves inside the directory. A dangling link whose
         // missing target would also lie inside is adopted as well.
         fs::create_directory_symlink("storage", d / "alias");
         fs::create_symlink("storage/missing", d / "dangling-inside");
       },
       ""},
      {"the directory belongs to another user",
       [other](const fs::path& d, const fs::path&) { ASSERT_EQ(chown(d.c_str(), other, other), 0); },
       "belongs to another user"},
      {"a file of another user",
       [other](const fs::path& d, const fs::path&) {
         write_file(d / "cookies.sqlite", "planted", 0666);
         ASSERT_EQ(chown((d / "cookies.sqlite").c_str(), other, other), 0);
       },
       "cookies.sqlite belongs to another user"},
      {"a folder of another user deep inside",
       [other](const fs::path& d, const fs::path&) {
         fs::create_directories(d / "storage" / "local");
         ASSERT_EQ(chown((d / "storage" / "local").c_str(), other, other), 0);
       },
       "local belongs to another user"},
      {"a symbolic link of another user",
       [other](const fs::path& d, const fs::path& out) {
         // lchown changes the owner of the link itself, not of its target. The expected refusal is
         // therefore about ownership, even though the link also leads outside.
         fs::create_directory_symlink(out, d / "storage");
         ASSERT_EQ(lchown((d / "storage").c_str(), other, other), 0);
       },
       "storage belongs to another user"},
      {"hard link to a file outside",
       [](const fs::path& d, const fs::path& out) {
         write_file(out / "theirs.sqlite", "read by others", 0666);
         ASSERT_EQ(link((out / "theirs.sqlite").c_str(), (d / "cookies.sqlite").c_str()), 0);
       },
       "cookies.sqlite is a hard link"},
      {"symbolic link to a folder outside",
       [](const fs::path& d, const fs::path& out) { fs::create_directory_symlink(out, d / "storage"); },
       "storage is a symbolic link leading outside"},
      {"relative symbolic link climbing out",
       [](const fs::path& d, const fs::path&) { fs::create_symlink("../elsewhere/cookies", d / "cookies.sqlite"); },
       "cookies.sqlite is a symbolic link leading outside"},
      {"dangling symbolic link outside",
       [](const fs::path& d, const fs::path& out) { fs::create_symlink(out / "not-yet", d / "cookies.sqlite"); },
       "cookies.sqlite is a symbolic link leading outside"},
      {"read-only directory",
       [](const fs::path& d, const fs::path&) { ASSERT_EQ(chmod(d.c_str(), 0500), 0); },
       "is not writable"},
      {"read-only folder inside",
       [](const fs::path& d, const fs::path&) {
         fs::create_directories(d / "storage");
         ASSERT_EQ(chmod((d / "storage").c_str(), 0500), 0);
       },
       "storage is not writable"},
  };
  // Each case gets a fresh temporary tree. The directory is made 0777 (chmod overrides the umask),
  // so adopted cases show the tightening to 0700.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp("sk-private-");
    const fs::path dir = tmp.path() / "data";
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    c.plant(dir, outside);
    // The snapshot is taken after planting and before the call, so planted entries are part of
    // what must stay unchanged.
    const auto before = test_support::snapshot(dir);
    auto adopted = trellis::make_private_directory(dir);
    if (c.refusal.empty()) {
      EXPECT_TRUE(adopted) << adopted.error().message;
      EXPECT_EQ(mode_of(dir), 0700u);
    } else {
      // The failure is asserted first, since error() is read only on the failed result.
      ASSERT_FALSE(adopted);
      EXPECT_NE(adopted.error().message.find(c.refusal), std::string::npos) << adopted.error().message;
    }
    // Adopted or refused, the contents stay as they were.
    EXPECT_EQ(test_support::snapshot(dir), before);
  }
}

}  // namespace
