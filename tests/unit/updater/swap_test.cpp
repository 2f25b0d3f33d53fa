// The bundle exchange in temporary directories: the atomic exchange, the
// three-move fallback, and the privileged route with stand-ins for pkexec
// and the helper.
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
  fs::path keep = base / "keep";
  Places() {
    make_tree(bundle, kOld);
    make_tree(new_tree, kNew);
    fs::create_directories(keep);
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
  ASSERT_TRUE(trellis::swap_bundle(p.new_tree, p.bundle, p.keep, trellis::SwapSystem::real(), {}));
  EXPECT_EQ(snapshot(p.bundle), kNew);
  EXPECT_EQ(snapshot(p.new_tree), kOld);
}

TEST(Swap, UnsupportedExchangeFallsBackToThreeMoves) {
  for (int e : {EINVAL, ENOSYS, EXDEV}) {
    Places p;
    ASSERT_TRUE(trellis::swap_bundle(p.new_tree, p.bundle, p.keep, failing(e), {})) << e;
    EXPECT_EQ(snapshot(p.bundle), kNew);
    EXPECT_EQ(snapshot(p.keep / "current_app"), kOld);
    EXPECT_FALSE(fs::exists(p.new_tree));
  }
}

TEST(Swap, FailedFallbackPutsTheOldBundleBack) {
  Places p;
  const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep, failing(EINVAL, p.new_tree, EXDEV), {});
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
  const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep, sys, {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("could not be put back"));
  EXPECT_TRUE(fs::is_empty(p.keep));
  EXPECT_EQ(snapshot(p.base / "keep_old_bundle"), kOld);
}

TEST(Swap, MissingPermissionWithoutHelperFails) {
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
    const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep, c.sys(p), {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message, HasSubstr("permission denied")) << c.name;
    EXPECT_EQ(snapshot(p.bundle), kOld) << c.name;
  }
}

// A stand-in for pkexec: records its arguments, one per NUL-terminated
// record, then either runs them (as pkexec would, as root) or exits with a
// chosen code, as pkexec does when authentication is refused.
fs::path fake_launcher(const fs::path& dir, std::optional<int> exit_code) {
  const fs::path script = dir / "fake-pkexec";
  const fs::path record = dir / "launcher-argv";
  std::string text = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() + "'\n";
  text += exit_code ? "exit " + std::to_string(*exit_code) + "\n" : "exec \"$@\"\n";
  write_file(script, text, 0755);
  return script;
}

// A stand-in for the helper binary, doing its job with mv.
fs::path fake_helper(const fs::path& dir, int exit_code) {
  const fs::path script = dir / "fake-helper";
  std::string text = "#!/bin/sh\n";
  text += exit_code == 0 ? "set -e\nmv \"$2\" \"$1.old\"\nmv \"$1\" \"$2\"\nrm -rf \"$1.old\"\n"
                         : "exit " + std::to_string(exit_code) + "\n";
  write_file(script, text, 0755);
  return script;
}

std::vector<std::string> recorded_argv(const fs::path& dir) {
  std::vector<std::string> out;
  const std::string all = read_file(dir / "launcher-argv");
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(Swap, PermissionRouteRunsTheHelperThroughTheLauncher) {
  struct Case {
    const char* name;
    std::optional<int> launcher_exit;  // none: the launcher runs the helper
    int helper_exit;
    const char* expected;  // error text; none on success
  };
  const std::vector<Case> cases = {
      {"authenticated, helper swaps", std::nullopt, 0, nullptr},
      {"prompt dismissed", 126, 0, "Authentication failed or was cancelled"},
      {"not authorised", 127, 0, "Authentication failed or was cancelled"},
      {"helper fails", std::nullopt, 1, "Failed to move the new app into place"},
  };
  for (const auto& c : cases) {
    Places p;
    trellis::PrivilegedSwap priv{fake_launcher(p.top.path(), c.launcher_exit), fake_helper(p.top.path(), c.helper_exit)};
    const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep, failing(EACCES), priv);
    EXPECT_EQ(recorded_argv(p.top.path()),
              (std::vector<std::string>{priv.helper.string(), p.new_tree.string(), p.bundle.string()}))
        << c.name;
    if (c.expected == nullptr) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(snapshot(p.bundle), kNew) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().message, HasSubstr(c.expected)) << c.name;
      EXPECT_EQ(snapshot(p.bundle), kOld) << c.name;
    }
  }
}

TEST(Swap, MissingLauncherFailsCleanly) {
  Places p;
  trellis::PrivilegedSwap priv{p.top.path() / "no-such-launcher", p.top.path() / "helper"};
  const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep, failing(EPERM), priv);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("cannot start"));
  EXPECT_EQ(snapshot(p.bundle), kOld);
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

struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

std::map<std::string, Owned> owners(const fs::path& root) {
  std::map<std::string, Owned> out;
  struct stat st {};
  ::lstat(root.c_str(), &st);
  out["."] = {st.st_uid, st.st_gid, st.st_mode};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ::lstat(e.path().c_str(), &st);
    out[e.path().lexically_relative(root).string()] = {st.st_uid, st.st_gid, st.st_mode};
  }
  return out;
}

void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0);
  for (const auto& e : fs::recursive_directory_iterator(root)) ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
}

// A bundle only an administrator may change keeps its owner after the
// privileged route: the tree the user unpacked (here root's, as the tests
// run as root) becomes the bundle owner's, without write permission for
// group or others, and no link is followed while doing it.
TEST(SwapHelper, NewTreeGetsTheBundlesOwnership) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  constexpr uid_t kUid = 4242;
  constexpr gid_t kGid = 4343;
  Places p;
  chown_tree(p.bundle, kUid, kGid);
  write_file(p.new_tree / "share" / "open", "writable by all", 0666);
  ::chmod((p.new_tree / "share").c_str(), 0777);
  write_file(p.top.path() / "outside", "root's own file", 0644);
  fs::create_symlink(p.top.path() / "outside", p.new_tree / "share" / "link");
  trellis::PrivilegedSwap priv{fake_launcher(p.top.path(), std::nullopt), SWAP_HELPER};

  const auto r = trellis::swap_bundle(p.new_tree, p.bundle, p.keep, failing(EACCES), priv);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(recorded_argv(p.top.path()),
            (std::vector<std::string>{SWAP_HELPER, p.new_tree.string(), p.bundle.string()}));
  EXPECT_EQ(read_file(p.bundle / "bin" / "app"), "new");
  EXPECT_EQ(fs::read_symlink(p.bundle / "share" / "link"), p.top.path() / "outside");
  for (const auto& [rel, o] : owners(p.bundle)) {
    EXPECT_EQ(o.uid, kUid) << rel;
    EXPECT_EQ(o.gid, kGid) << rel;
    if (!S_ISLNK(o.mode)) {
      EXPECT_EQ(o.mode & (S_IWGRP | S_IWOTH), 0u) << rel;
    }
  }
  struct stat outside {};
  ASSERT_EQ(::lstat((p.top.path() / "outside").c_str(), &outside), 0);
  EXPECT_EQ(outside.st_uid, 0u) << "the link was followed";
  EXPECT_EQ(outside.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(p.new_tree)) << "the old bundle was left behind";
}

// The helper works on the tree by its path: where the user may rename
// things in a folder above it, the user could put a tree of their own in
// its place after the checks, so the helper refuses to begin.
TEST(SwapHelper, RefusesATreeInAFolderTheUserControls) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the user's own folder", 4242, 0700, true},
      {"root's folder that everyone may write", 0, 0777, true},
      {"root's sticky folder that everyone may write", 0, 01777, false},
      {"root's folder", 0, 0755, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    chown_tree(p.bundle, 4242, 4343);
    ASSERT_EQ(::chown(p.base.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(p.base.c_str(), c.mode), 0);
    const auto tree_before = owners(p.new_tree);
    const pid_t pid = test_support::spawn({SWAP_HELPER, p.new_tree.string(), p.bundle.string()});
    ASSERT_GT(pid, 0);
    const int status = test_support::wait_bounded(pid, std::chrono::seconds(60));
    if (c.refused) {
      EXPECT_NE(status, 0);
      EXPECT_EQ(snapshot(p.bundle), kOld);
      EXPECT_EQ(owners(p.new_tree).at(".").uid, tree_before.at(".").uid);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(snapshot(p.bundle), kNew);
    }
  }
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
    const pid_t pid = test_support::spawn({SWAP_HELPER, handed.string(), p.bundle.string()});
    ASSERT_GT(pid, 0);
    EXPECT_NE(test_support::wait_bounded(pid, std::chrono::seconds(60)), 0);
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

}  // namespace
