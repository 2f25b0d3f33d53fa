// The directories that keep the web views' cookies and site data: created,
// or tightened, so that only the user can read them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/private_directory.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateDirectory, MissingDirectoryAndParentsAreCreatedOwnerOnly) {
  TempDir tmp("sk-private-");
  const fs::path dir = tmp.path() / "share" / "org.example.app";
  ASSERT_TRUE(trellis::make_private_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
}

TEST(PrivateDirectory, ExistingDirectoryIsTightenedAndKeepsItsContents) {
  for (mode_t before : {0700u, 0711u, 0750u, 0755u, 0777u}) {
    TempDir tmp("sk-private-");
    const fs::path dir = tmp.path() / "data";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), before), 0);
    write_file(dir / "cookies.sqlite", "kept");
    ASSERT_TRUE(trellis::make_private_directory(dir)) << std::oct << before;
    EXPECT_EQ(mode_of(dir), 0700u) << std::oct << before;
    EXPECT_EQ(read_file(dir / "cookies.sqlite"), "kept");
  }
}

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

}  // namespace
