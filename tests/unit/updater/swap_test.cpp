// The bundle exchange in temporary directories: the atomic exchange, the
// three-move fallback, the report that administrator rights are needed,
// and the helper's own exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "bundle_swap.hpp"
#include "staged_package.hpp"
#include "tree_ownership.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace updater_test;
using ::testing::HasSubstr;

const std::map<std::string, std::string> kOld = {{"bin/", ""}, {"bin/app", "old"}, {"share/", ""}, {"share/x", "1"}};
const std::map<std::string, std::string> kNew = {{"bin/", ""}, {"bin/app", "new"}};

void make_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
  fs::create_directories(root);
  for (const auto& [rel, content] : files) {
    if (rel.ends_with('/')) {
      fs::create_directories(root / rel);
    } else {
      write_file(root / rel, content);
    }
  }
}

// The places of one swap, under a directory whose name a shell would
// misread, to show that paths never pass through one.
struct Places {
  trellis::ScopedTempDir top = temp_dir();
  fs::path base = top.path() / "it's a \"dir\" $HOME; rm -rf x";
  fs::path bundle = base / "Sorrelkite";
  fs::path new_tree = base / "updated";
  trellis::ScopedTempDir keep_dir = keeping_dir(base);
  fs::path keep = keep_dir.path();
  Places() {
    make_tree(bundle, kOld);
    make_tree(new_tree, kNew);
  }

  static trellis::ScopedTempDir keeping_dir(const fs::path& base) {
    fs::create_directories(base);
    auto d = trellis::ScopedTempDir::create(base, "keep");
    if (!d) throw std::runtime_error(d.error().message);
    return std::move(*d);
  }
};

// The real calls, with chosen ones failing: the exchange always, and the
// rename whose source is `fail_from` (each such call, up to `times`).
trellis::SwapSystem failing(int exchange_errno, std::optional<fs::path> fail_from = std::nullopt,
                            int rename_errno = 0, int times = 1) {
  auto real = trellis::SwapSystem::real();
  trellis::SwapSystem s;
  s.exchange = [=](const fs::path& a, const fs::path& b) { return exchange_errno ? exchange_errno : real.exchange(a, b); };
  auto left = std::make_shared<int>(times);
  s.rename = [=](const fs::path& from, const fs::path& to) {
    if (fail_from && from == *fail_from && *left > 0) {
      --*left;
      return rename_errno;
    }
    return real.rename(from, to);
  };
  return s;
}

TEST(Swap, AtomicExchangeLeavesTheOldBundleAtTheNewTreesPlace) {
  Places p;
  ASSERT_TRUE(trellis::swap_bundle(p.new_tree, p.bundle, p.keep_dir, trellis::SwapSystem::real()));
  EXPECT_EQ(snapshot(p.bundle), kNew);
  EXPECT_EQ(snapshot(p.new_tree), kOld);
}

TEST(Swap, UnsupportedExchangeFallsBackToThreeMoves) {
  for (int e : {EINVAL, ENOSYS, EXDEV}) {
    Places p;
    const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep_dir, failing(e));
    ASSERT_TRUE(r && *r == trellis::SwapOutcome::Swapped) << e;
    EXPECT_EQ(snapshot(p.bundle), kNew);
    EXPECT_EQ(snapshot(p.keep / "current_app"), kOld);
    EXPECT_FALSE(fs::exists(p.new_tree));
  }
}

TEST(Swap, FailedFallbackPutsTheOldBundleBack) {
  Places p;
  const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep_dir, failing(EINVAL, p.new_tree, EXDEV));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("Failed to move the new app into place"));
  EXPECT_EQ(snapshot(p.bundle), kOld);
  EXPECT_EQ(snapshot(p.new_tree), kNew);
  EXPECT_TRUE(fs::is_empty(p.keep));
}

// When even the way back fails, the only copy of the old bundle must not
// stay inside the keeping directory, which the caller removes.
TEST(Swap, OldBundleThatCannotGoBackIsMovedOutOfTheKeepingDirectory) {
  Places p;
  auto sys = failing(EINVAL, p.new_tree, EXDEV);
  const fs::path kept = p.keep / "current_app";
  const fs::path bundle = p.bundle;
  auto inner = sys.rename;
  sys.rename = [=](const fs::path& from, const fs::path& to) {
    if (from == kept && to == bundle) return EIO;
    return inner(from, to);
  };
  const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep_dir, sys);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("could not be put back"));
  EXPECT_TRUE(fs::is_empty(p.keep));
  const fs::path rescued = kept_at(r.error().message);
  ASSERT_TRUE(fs::is_directory(rescued)) << r.error().message;
  EXPECT_EQ(rescued.parent_path(), p.bundle.parent_path());
  EXPECT_EQ(snapshot(rescued), kOld);
}

TEST(Swap, MissingPermissionChangesNothingAndAsksForAnAdministrator) {
  struct Case {
    const char* name;
    std::function<trellis::SwapSystem(const Places&)> sys;
  };
  const std::vector<Case> cases = {
      {"exchange EACCES", [](const Places&) { return failing(EACCES); }},
      {"exchange EPERM", [](const Places&) { return failing(EPERM); }},
      {"fallback EACCES", [](const Places& p) { return failing(EINVAL, p.bundle, EACCES); }},
      {"fallback second move EPERM", [](const Places& p) { return failing(EINVAL, p.new_tree, EPERM); }},
  };
  for (const auto& c : cases) {
    Places p;
    const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep_dir, c.sys(p));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, trellis::SwapOutcome::NeedsAdministrator) << c.name;
    EXPECT_EQ(snapshot(p.bundle), kOld) << c.name;
    EXPECT_EQ(snapshot(p.new_tree), kNew) << c.name;
  }
}

// What the privileged helper runs: the old bundle is gone afterwards and no
// keeping directory is left behind, whichever way the swap went.
TEST(SwapHelper, SwapsAndRemovesTheOldBundle) {
  struct Case {
    const char* name;
    std::function<trellis::SwapSystem(const Places&)> sys;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"exchange", [](const Places&) { return trellis::SwapSystem::real(); }, true},
      {"three moves", [](const Places&) { return failing(EINVAL); }, true},
      {"moves fail", [](const Places& p) { return failing(EINVAL, p.new_tree, EXDEV); }, false},
  };
  for (const auto& c : cases) {
    Places p;
    fs::remove(p.keep);
    const auto r = trellis::swap_and_remove_old(p.new_tree, p.bundle, c.sys(p));
    ASSERT_EQ(static_cast<bool>(r), c.ok) << c.name;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(p.base)) left.insert(e.path().filename().string());
    if (c.ok) {
      EXPECT_EQ(snapshot(p.bundle), kNew) << c.name;
      EXPECT_EQ(left, std::set<std::string>{"Sorrelkite"}) << c.name;
    } else {
      EXPECT_EQ(snapshot(p.bundle), kOld) << c.name;
      EXPECT_EQ(left, (std::set<std::string>{"Sorrelkite", "updated"})) << c.name;
    }
  }
}

// The helper exchanges inside its staging directory, which goes as soon as
// the helper is done and which its next run removes if left behind: an old
// bundle that could not be put back must end up outside it, where the
// message says.
TEST(SwapHelper, OldBundleThatCannotGoBackOutlivesTheStagingDirectory) {
  Places p;
  fs::path rescued;
  std::string message;
  {
    auto staging = trellis::ScopedTempDir::create(p.base, trellis::kRootStagingPrefix);
    ASSERT_TRUE(staging) << staging.error().message;
    const fs::path new_tree = staging->path() / "bundle";
    fs::rename(p.new_tree, new_tree);
    // Neither the new tree nor the old bundle can be moved to the bundle path.
    auto sys = failing(EINVAL);
    auto inner = sys.rename;
    const fs::path bundle = p.bundle;
    sys.rename = [=](const fs::path& from, const fs::path& to) { return to == bundle ? EIO : inner(from, to); };
    const auto r = trellis::swap_and_remove_old(new_tree, p.bundle, sys);
    ASSERT_FALSE(r);
    message = r.error().message;
    EXPECT_THAT(message, HasSubstr("could not be put back"));
    rescued = kept_at(message);
  }
  trellis::remove_abandoned_temp_dirs(p.base, {trellis::kRootStagingPrefix});
  ASSERT_FALSE(rescued.empty()) << message;
  ASSERT_TRUE(fs::is_directory(rescued)) << message;
  EXPECT_EQ(snapshot(rescued), kOld);
}

// A new tree that is not a plain directory tree is refused before anything
// in it changes hands; the bundle stays as it was.
TEST(SwapHelper, RefusesATreeThatIsNotPlain) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  struct Case {
    const char* name;
    std::function<fs::path(const Places&)> prepare;  // gives the path handed to the helper
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a named pipe", [](const Places& p) {
         ::mkfifo((p.new_tree / "bin" / "pipe").c_str(), 0644);
         return p.new_tree;
       }, "is not a directory, regular file or symbolic link"},
      {"a file with a second name", [](const Places& p) {
         write_file(p.top.path() / "elsewhere", "x");
         fs::create_hard_link(p.top.path() / "elsewhere", p.new_tree / "bin" / "second-name");
         return p.new_tree;
       }, "has more than one name"},
      {"the tree is a link to a directory", [](const Places& p) {
         fs::create_directory_symlink(p.new_tree, p.base / "link-to-tree");
         return p.base / "link-to-tree";
       }, "cannot open the directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    chown_tree(p.bundle, 4242, 4343);
    const fs::path handed = c.prepare(p);
    const auto bundle_before = owners(p.bundle);
    const auto tree_before = owners(p.new_tree);
    const auto direct = trellis::adopt_bundle_ownership(handed, p.bundle);
    ASSERT_FALSE(direct);
    EXPECT_THAT(direct.error().message, HasSubstr(c.error));
    EXPECT_EQ(snapshot(p.bundle), kOld);
    EXPECT_EQ(owners(p.bundle).size(), bundle_before.size());
    for (const auto& [rel, o] : owners(p.bundle)) EXPECT_EQ(o.uid, 4242u) << rel;
    for (const auto& [rel, o] : owners(p.new_tree)) {
      EXPECT_EQ(o.uid, tree_before.at(rel).uid) << rel;
      EXPECT_EQ(o.mode, tree_before.at(rel).mode) << rel;
    }
  }
}

TEST(ScopedTempDir, RemovesItsTreeIncludingReadOnlyDirectories) {
  auto top = temp_dir();
  fs::path inner;
  {
    auto d = trellis::ScopedTempDir::create(top.path(), "x_current_app");
    ASSERT_TRUE(d) << d.error().message;
    inner = d->path();
    EXPECT_TRUE(inner.filename().string().starts_with("x_current_app"));
    make_tree(inner / "old", kOld);
    fs::permissions(inner / "old" / "share", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(inner));
}

// Only what a cut-off run left is removed: this user's directories of the
// given names that no living ScopedTempDir holds.
TEST(ScopedTempDir, OnlyAbandonedDirectoriesOfThisUserAreRemoved) {
  auto top = temp_dir();
  const fs::path d = top.path();
  write_file(d / "run_abandoned" / "x", "left behind");
  auto living = trellis::ScopedTempDir::create(d, "run_living");
  ASSERT_TRUE(living) << living.error().message;
  write_file(living->path() / "x", "in use");
  write_file(d / "other_name" / "x", "not ours");
  write_file(d / "run_a_file", "not a directory");
  write_file(d / "elsewhere" / "x", "behind a link");
  fs::create_directory_symlink(d / "elsewhere", d / "run_link");
  const bool root = ::geteuid() == 0;
  if (root) {
    write_file(d / "run_someone_else" / "x", "another user's");
    ASSERT_EQ(::chown((d / "run_someone_else").c_str(), 4242, 4343), 0);
  }
  trellis::remove_abandoned_temp_dirs(d, {"run_"});
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d)) left.insert(e.path().filename().string());
  std::set<std::string> expected = {living->path().filename().string(), "other_name", "run_a_file", "elsewhere",
                                    "run_link"};
  if (root) expected.insert("run_someone_else");
  EXPECT_EQ(left, expected);
  EXPECT_EQ(read_file(d / "elsewhere" / "x"), "behind a link");
  EXPECT_EQ(read_file(living->path() / "x"), "in use");
}

}  // namespace
