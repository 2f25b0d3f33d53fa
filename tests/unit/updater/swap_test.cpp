// The bundle exchange in temporary directories: the atomic exchange, the
// three-move fallback, and the privileged route with stand-ins for pkexec
// and the helper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>

#include "bundle_swap.hpp"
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
