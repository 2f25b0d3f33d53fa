// The installation with administrator rights, with the real helper run as
// root: it installs the signed package and nothing the user's side
// prepared; whatever it refuses leaves the bundle byte for byte as it was
// and no staging directory behind; and a helper that anyone but root could
// have changed is never started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "update_install.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace updater_test;
using ::testing::HasSubstr;
using E = Entry;

// Single top-level directory of every package built here; the "one directory level too many" case
// shows the helper looks for the executable directly under this one directory and rejects a
// package nested one level deeper.
constexpr const char* kTop = "sorrelkite-0.13.2";

// The key the helper under test was built with.
MinisignKeys helper_key() {
  // Path fixed at build time; this key pair must match the key compiled into SWAP_HELPER, or every
  // case signed with it fails with the wrong-key error instead of the error it checks.
  const fs::path keys = TEST_UPDATE_KEYS;
  // The secret key is passed as a file path, for signing; the public half is passed as base64 of
  // the .pub file's bytes.
  return {keys / "minisign.key", base64(read_file(keys / "minisign.pub"))};
}

std::vector<Entry> new_bundle(const std::string& top = kTop, const std::string& id = "example.sorrelkite.desktop",
                              const std::string& version = "0.13.2") {
  // An executable with mode 0755 and a plain file under the top directory; with_marker adds the
  // marker naming id and version. The tests read entries.back() as that marker, and drop it with
  // pop_back.
  return with_marker({{E::Dir, top + "/"},
                      {E::File, top + "/bin/sorrelkite-desktop", "new build", 0755},
                      {E::File, top + "/share/page.html", "new page"}},
                     top, id, version);
}

// Lists only the direct children of dir, not their contents, which is enough to catch a staging
// directory or a moved-aside old bundle left beside the bundle; fs::directory_iterator throws if
// dir does not exist.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A bundle in a folder of root's, and a folder of the user's for the
// downloaded package.
struct Places {
  // Members are initialised in declaration order, and each path is built from the one declared
  // before it, so this order must be kept.
  trellis::ScopedTempDir top = temp_dir();
  fs::path folder = top.path() / "apps";
  fs::path bundle = folder / "sorrelkite";
  fs::path user = top.path() / "user";
  fs::path package = user / "package.tar.gz";
  Places() {
    write_file(bundle / "bin" / "sorrelkite-desktop", "old build", 0755);
    write_file(bundle / "share" / "page.html", "old page");
    // Written after the files so the marker can list what the bundle already holds.
    write_bundle_marker(bundle);
    // Only the user's folder is created here; the package inside it is written later by sign.
    fs::create_directories(user);
  }
  // Writes `entries` as the package and gives its signature by `keys`.
  std::string sign(const std::vector<Entry>& entries, const MinisignKeys& keys) {
    // The signature covers exactly the bytes written here, so a case that changes the package must
    // sign again.
    write_file(package, make_package(entries));
    return sign_file(package, keys);
  }
};

// status is the helper's exit code (the cases expect 0 for an install and 1 for a refusal); output
// is its stdout and stderr together.
struct HelperRun {
  int status;
  std::string output;
};

// The helper as pkexec starts it: no environment of the user's.
// pkexec sets PKEXEC_UID to the user it acts for.
HelperRun run_helper(const Places& p, const fs::path& bundle, const fs::path& package, const std::string& signature,
                     std::optional<uid_t> asking_user = std::nullopt, const char* command = "install-bundle") {
  // Kept under the temporary tree and truncated on every run, so output holds only this run's
  // messages.
  const fs::path out = p.top.path() / "helper-output";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // With sh -c the word after the script becomes $0, so the shell runs /usr/bin/env -i followed by
  // the remaining words, with stderr sent to the same file as stdout. env -i clears the
  // environment, so the helper sees none of the test process's variables.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/usr/bin/env", "-i"};
  // Placed after -i as a NAME=VALUE word, which env adds to the otherwise empty environment, as
  // pkexec would for the user it acts for.
  if (asking_user) argv.push_back("PKEXEC_UID=" + std::to_string(*asking_user));
  // The helper's argument order: command, bundle path, package path, signature text.
  argv.insert(argv.end(), {SWAP_HELPER, command, bundle.string(), package.string(), signature});
  const pid_t pid = test_support::spawn(argv, fd);
  ::close(fd);
  // Bounded so a helper that blocks, for example on a pipe given as the package, fails the case
  // instead of hanging the run.
  const int status = test_support::wait_bounded(pid, std::chrono::seconds(60));
  return {status, read_file(out)};
}

TEST(UpdateHelper, InstallsTheSignedPackageWithTheBundlesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  Places p;
  // A non-root owner, so the check below proves the new files take the old bundle's owner and not
  // root's.
  chown_tree(p.bundle, 4242, 4343);
  // What a helper run that was cut off left beside the bundle.
  write_file(p.folder / ".trellis_update_staging_AbC123" / "package", "half copied");
  const auto entries = new_bundle();
  const std::string signature = p.sign(entries, helper_key());
  const HelperRun r = run_helper(p, p.bundle, p.package, signature);
  ASSERT_EQ(r.status, 0) << r.output;
  // The marker now holds the package's marker, not the one written by Places, so the marker is
  // replaced along with the files. Directories appear with a trailing slash and empty contents.
  EXPECT_EQ(snapshot(p.bundle), (std::map<std::string, std::string>{{".trellis-bundle", entries.back().data},
                                                                     {"bin/", ""},
                                                                     {"bin/sorrelkite-desktop", "new build"},
                                                                     {"share/", ""},
                                                                     {"share/page.html", "new page"}}));
  for (const auto& [rel, o] : owners(p.bundle)) {
    EXPECT_EQ(o.uid, 4242u) << rel;
    EXPECT_EQ(o.gid, 4343u) << rel;
    // Neither group nor others may write any installed entry, whatever mode the package carried.
    EXPECT_EQ(o.mode & (S_IWGRP | S_IWOTH), 0u) << rel;
  }
  EXPECT_EQ(listing(p.folder), std::set<std::string>{"sorrelkite"}) << "staging or the old bundle was left behind";
}

// Only a newer release replaces the bundle, by the order the update feed is
// read with; a bundle whose marker predates versions takes any versioned one.
TEST(UpdateHelper, InstallsANewerRelease) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  struct Case {
    const char* installed;
    const char* offered;
  };
  // An empty installed version stands for a marker without a version. Read by the order applied
  // here: a +N rebuild comes after its base release, a -rc pre-release before it, and a major bump
  // after any minor release.
  for (const Case c : {Case{"", "0.0.1"}, Case{"0.13.2", "0.13.2+1"}, Case{"0.13.2-rc.1", "0.13.2"},
                       Case{"0.13.1", "1.0.0"}}) {
    SCOPED_TRACE(std::string(c.installed) + " to " + c.offered);
    Places p;
    // Overwrites the default marker with the case's installed version, with installer kind "app".
    write_bundle_marker(p.bundle, "example.sorrelkite.desktop", "app", c.installed);
    const auto entries = new_bundle(kTop, "example.sorrelkite.desktop", c.offered);
    const std::string signature = p.sign(entries, helper_key());
    const HelperRun r = run_helper(p, p.bundle, p.package, signature);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(p.bundle / ".trellis-bundle"), entries.back().data);
    EXPECT_EQ(read_file(p.bundle / "bin" / "sorrelkite-desktop"), "new build");
    EXPECT_EQ(listing(p.folder), std::set<std::string>{"sorrelkite"});
  }
}

// A folder the asking user, or anyone, may put a marker into is no bundle,
// even with a marker naming just what the folder holds: in a shared sticky
// folder such as /var/tmp, replacing it would delete other users' files.
TEST(UpdateHelper, RefusesAFolderOthersThanItsOwnerOrTheAskingUserMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    std::optional<uid_t> asking_user;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a sticky folder anyone may write", 01777, 0, 4242, "may be changed by others than its owner"},
      {"a folder its group may write", 0775, 0, std::nullopt, "may be changed by others than its owner"},
      {"the asking user's own folder", 0755, 4242, 4242, "belongs to the user asking for the update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    // A file of another user inside the folder; deleting it is what the refusal must prevent.
    write_file(p.bundle / "victim", "another user's file", 0600);
    ASSERT_EQ(::chown((p.bundle / "victim").c_str(), 4343, 4343), 0);
    write_bundle_marker(p.bundle);  // the marker lists what the folder holds, the victim too
    // Only the folder itself changes owner; the files and the marker inside stay as they were
    // written.
    ASSERT_EQ(::chown(p.bundle.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(p.bundle.c_str(), c.mode), 0);
    const std::string signature = p.sign(new_bundle(), helper_key());
    // Taken after all setup, so any change the helper makes, including a deleted victim, shows as
    // a difference.
    const auto before = snapshot(p.bundle);
    const HelperRun r = run_helper(p, p.bundle, p.package, signature, c.asking_user);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.error));
    EXPECT_EQ(snapshot(p.bundle), before);
    EXPECT_EQ(listing(p.folder), std::set<std::string>{"sorrelkite"});
  }
}

TEST(UpdateHelper, RefusesAnythingButThisApplicationsBundleAndSignedPackage) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  struct Case {
    const char* name;
    std::function<void(Places&)> prepare;  // changes the target
    std::function<std::vector<Entry>()> package;
    bool signed_by_helper_key;
    const char* error;
    // Only the two link cases replace this; every other case aims the helper at the real bundle
    // path.
    std::function<fs::path(const Places&)> target = [](const Places& p) { return p.bundle; };
  };
  const auto none = [](Places&) {};
  const auto good = [] { return new_bundle(); };
  const std::vector<Case> cases = {
      {"a shared prefix holding the user's data", [](Places& p) {
         // Written after the marker, so the manifest does not list it; the helper must refuse
         // rather than delete data kept under a prefix shared with the user.
         write_file(p.bundle / "share" / "example.sorrelkite.desktop" / "notes.db", "the user's notes");
       }, good, true, "is not part of the bundle"},
      {"a directory without a marker", [](Places& p) { fs::remove(p.bundle / ".trellis-bundle"); }, good, true,
       "carries no readable marker"},
      {"a marker whose manifest misses entries", [](Places& p) {
         // Again an entry the manifest does not list, here outside any shared prefix.
         write_file(p.bundle / "lib" / "libother.so", "other");
       }, good, true, "is not part of the bundle"},
      {"another application's bundle", [](Places& p) { write_bundle_marker(p.bundle, "org.example.other"); }, good,
       true, "another application"},
      {"a folder the user may change", [](Places& p) { ASSERT_EQ(::chown(p.folder.c_str(), 4242, 0), 0); }, good,
       true, "only an administrator"},
      {"the bundle by a link", [](Places& p) { fs::create_directory_symlink(p.bundle, p.folder / "link"); }, good,
       true, "is not a directory", [](const Places& p) { return p.folder / "link"; }},
      {"the bundle through a linked folder", [](Places& p) {
         // The bundle is reached through a linked parent, so the given path differs from its
         // resolved location and is refused.
         fs::create_directory_symlink(p.folder, p.top.path() / "linked-apps");
       }, good, true, "is not the bundle's own path",
       [](const Places& p) { return p.top.path() / "linked-apps" / "sorrelkite"; }},
      {"one directory level too many", none, [] {
         auto inner = new_bundle(std::string("outer/") + kTop);
         inner.insert(inner.begin(), {E::Dir, "outer/"});
         return inner;
       }, true, "holds no executable"},
      {"no executable", none, [] {
         // A top directory and a marker, but no file at the configured executable path.
         return with_marker({{E::Dir, std::string(kTop) + "/"}, {E::File, std::string(kTop) + "/share/x", "x"}}, kTop);
       }, true, "holds no executable"},
      {"no marker", none, [] {
         // Removes the marker, since with_marker puts it last.
         auto t = new_bundle();
         t.pop_back();
         return t;
       }, true, "is not marked"},
      {"a foreign marker", none, [] { return new_bundle(kTop, "org.example.other"); }, true, "another application"},
      {"signed with another key", none, good, false, "not with the configured key"},
      // A signed older release would bring back what a later one fixed.
      {"an older signed release", none, [] { return new_bundle(kTop, "example.sorrelkite.desktop", "0.13.0"); },
       true, "is not newer than the installed"},
      {"the installed release again", none, [] { return new_bundle(kTop, "example.sorrelkite.desktop", "0.13.1"); },
       true, "is not newer than the installed"},
      {"a release before its rebuild", [](Places& p) {
         // Installed is a later rebuild of 0.13.2, so a plain 0.13.2 comes before it and is
         // refused.
         write_bundle_marker(p.bundle, "example.sorrelkite.desktop", "app", "0.13.2+2");
       }, good, true, "is not newer than the installed"},
      {"a pre-release of the installed release", none, [] {
         return new_bundle(kTop, "example.sorrelkite.desktop", "0.13.1-rc.1");
       }, true, "is not newer than the installed"},
      {"a new bundle naming no version", none, [] { return new_bundle(kTop, "example.sorrelkite.desktop", ""); },
       true, "names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    c.prepare(p);
    // A fresh pair made in the user's folder; its signature is well formed but does not match the
    // key the helper was built with.
    const MinisignKeys keys = c.signed_by_helper_key ? helper_key() : make_keys(p.user, "other");
    const std::string signature = p.sign(c.package(), keys);
    const auto before = snapshot(p.bundle);
    // Only the count is compared below, so this catches entries added or removed, not a change of
    // owner.
    const auto owners_before = owners(p.bundle);
    const auto folder_before = listing(p.folder);
    // The snapshot is still taken of the real bundle, so link targets are checked for leaving the
    // bundle unchanged.
    const HelperRun r = run_helper(p, c.target(p), p.package, signature);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.error));
    EXPECT_EQ(snapshot(p.bundle), before);
    EXPECT_EQ(owners(p.bundle).size(), owners_before.size());
    EXPECT_EQ(listing(p.folder), folder_before) << "a staging directory was left behind";
  }
}

// install-package checks the bundle as install-bundle does, then takes only
// a signed package of the kind of package manager that installed it.
TEST(UpdateHelper, InstallPackageRefusesAnythingButAPackageManagersBundleAndItsPackage) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  struct Case {
    const char* name;
    const char* kind;                      // the installed bundle's installer kind
    std::function<void(Places&)> prepare;  // changes the target
    bool signed_by_helper_key;
    std::string error;
  };
  const auto none = [](Places&) {};
  // The package signed here is always the tarball from make_package, so it gets through every
  // other check and fails on its format: dpkg-deb rejects it, or the helper reports dpkg-deb
  // missing on this host.
  const std::string unreadable = fs::exists("/usr/bin/dpkg-deb") ? "cannot be read as a deb package"
                                                                 : "/usr/bin/dpkg-deb is not installed";
  const std::vector<Case> cases = {
      {"an install directory's bundle", "app", none, true, "was not installed by a package manager"},
      {"a folder the user may change", "deb", [](Places& p) { ASSERT_EQ(::chown(p.folder.c_str(), 4242, 0), 0); },
       true, "only an administrator"},
      {"another application's bundle", "deb", [](Places& p) {
         write_bundle_marker(p.bundle, "org.example.other", "deb");
       }, true, "another application"},
      {"signed with another key", "deb", none, false, "not with the configured key"},
      {"a signed file that is no .deb", "deb", none, true, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    // Sets the installer kind before prepare, so a prepare that writes its own marker replaces
    // this one.
    write_bundle_marker(p.bundle, "example.sorrelkite.desktop", c.kind);
    c.prepare(p);
    const MinisignKeys keys = c.signed_by_helper_key ? helper_key() : make_keys(p.user, "other");
    const std::string signature = p.sign(new_bundle(), keys);
    const auto before = snapshot(p.bundle);
    const auto folder_before = listing(p.folder);
    // install-package, with no PKEXEC_UID.
    const HelperRun r = run_helper(p, p.bundle, p.package, signature, std::nullopt, "install-package");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.error));
    EXPECT_EQ(snapshot(p.bundle), before);
    EXPECT_EQ(listing(p.folder), folder_before) << "a staging directory was left behind";
  }
}

TEST(UpdateHelper, TakesThePackageFileOnlyAsAPlainFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  Places p;
  const std::string signature = p.sign(new_bundle(), helper_key());
  // The link points at the correctly signed package, so a refusal can only come from the file's
  // type and not from the signature.
  fs::create_symlink(p.package, p.user / "link.tar.gz");
  // No writer ever opens this pipe, so a helper that opened it for reading would block until the
  // bound in run_helper.
  ASSERT_EQ(::mkfifo((p.user / "pipe").c_str(), 0644), 0);
  // "missing" is never created, so the helper is handed a path to nothing.
  for (const char* name : {"link.tar.gz", "pipe", "missing"}) {
    SCOPED_TRACE(name);
    const auto before = snapshot(p.bundle);
    const HelperRun r = run_helper(p, p.bundle, p.user / name, signature);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(snapshot(p.bundle), before);
    EXPECT_EQ(listing(p.folder), std::set<std::string>{"sorrelkite"});
  }
}

// A stand-in for pkexec: records its arguments, one per NUL-terminated
// record, then either runs them (as pkexec would, as root) or exits with a
// chosen code, as pkexec does when authentication is refused.
fs::path fake_launcher(const fs::path& dir, std::optional<int> exit_code) {
  const fs::path script = dir / "fake-pkexec";
  const fs::path record = dir / "launcher-argv";
  // printf repeats its format for each argument, writing every argument followed by a NUL into the
  // record file and replacing any earlier record; the launcher's own path is not in "$@" and is
  // not recorded.
  std::string text = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() + "'\n";
  // With a code the launcher stops without starting the helper; without one it execs its
  // arguments, so the first argument, the helper, runs with the rest.
  text += exit_code ? "exit " + std::to_string(*exit_code) + "\n" : "exec \"$@\"\n";
  write_file(script, text, 0755);
  return script;
}

std::vector<std::string> recorded_argv(const fs::path& dir) {
  std::vector<std::string> out;
  const std::string all = read_file(dir / "launcher-argv");
  // Every record ends with a NUL, so the loop stops right after the last one; an empty record file
  // gives an empty vector.
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The user's side of a privileged installation, as the updater runs it
// when the exchange is refused for lack of permission.
struct UserSide {
  Places p;
  fs::path tmp = p.user / "tmp";
  trellis::InstallSettings settings;
  std::vector<Entry> entries = new_bundle();
  // Made once, so the bytes written to "signed" for signing and the bytes install passes on are
  // the same.
  std::string package = make_package(entries);
  std::string signature;
  UserSide() {
    fs::create_directories(tmp);
    write_file(p.user / "signed", package);
    signature = sign_file(p.user / "signed", helper_key());
    settings.bundle = p.bundle;
    settings.temp_dir = tmp;
    settings.identifier = "example.sorrelkite.desktop";
    settings.executable = "bin/sorrelkite-desktop";
    settings.system = trellis::SwapSystem::real();
    // Every exchange reports a permission error, which sends the installation down the privileged
    // path; the rest of the real system is kept.
    settings.system.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  }
  // Returns a Status whose error().message the cases check.
  trellis::Status install() { return trellis::install_package(bytes_of(package), signature, settings); }
};

TEST(PrivilegedInstall, RunsTheHelperThroughTheLauncherWithThePackageAndSignature) {
  struct Case {
    const char* name;
    // The launcher exits with this code without running the helper, so no root is needed; 126 and
    // 127 stand for a dismissed prompt and a refusal, 1 for the helper's own failure.
    int launcher_exit;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"prompt dismissed", 126, "Authentication failed or was cancelled"},
      {"not authorised", 127, "Authentication failed or was cancelled"},
      {"helper fails", 1, "Failed to move the new app into place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSide u;
    const fs::path helper = u.p.top.path() / "helper";
    write_file(helper, "#!/bin/sh\nexit 0\n", 0755);
    u.settings.privileged = {fake_launcher(u.p.top.path(), c.launcher_exit), helper};
    const auto before = snapshot(u.p.bundle);
    const auto r = u.install();
    ASSERT_FALSE(r);
    // Only the start of the message is compared, so details appended after it do not matter.
    EXPECT_EQ(r.error().message.substr(0, std::string(c.expected).size()), c.expected);
    const auto argv = recorded_argv(u.p.top.path());
    // Five arguments: the helper, the command, the bundle, the package path and the signature.
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[0], helper.string());
    EXPECT_EQ(argv[1], "install-bundle");
    EXPECT_EQ(argv[2], u.p.bundle.string());
    // The package file lies in a directory of its own directly inside tmp.
    EXPECT_EQ(fs::path(argv[3]).parent_path().parent_path(), u.tmp) << "the package file lies in the user's folder";
    EXPECT_EQ(argv[4], u.signature);
    EXPECT_EQ(snapshot(u.p.bundle), before);
    // That directory must be gone as well, whether the launcher failed or the helper did.
    EXPECT_TRUE(fs::is_empty(u.tmp)) << "the package file was left behind";
  }
  UserSide missing;
  const fs::path helper = missing.p.top.path() / "helper";
  write_file(helper, "#!/bin/sh\nexit 0\n", 0755);
  // A launcher path that does not exist, which must be reported as not starting rather than as a
  // refused authentication.
  missing.settings.privileged = {missing.p.top.path() / "no-such-launcher", helper};
  const auto r = missing.install();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("cannot start"));
}

// A bundle the system's package manager installed is never changed by this
// process, even where it could write to it: the package goes to the helper
// as a file of its kind, through the launcher, or as it is when this
// process already has administrator rights.
TEST(PrivilegedInstall, APackageManagersInstallAlwaysGoesToTheHelper) {
  struct Case {
    const char* kind;
    bool launcher;
  };
  for (const Case c : {Case{"deb", true}, Case{"deb", false}, Case{"rpm", true}}) {
    SCOPED_TRACE(std::string(c.kind) + (c.launcher ? " through the launcher" : " run as it is"));
    UserSide u;
    u.settings.installer_kind = c.kind;
    // A real exchange that would succeed, so the process could replace the bundle itself and must
    // still leave it to the helper.
    u.settings.system = trellis::SwapSystem::real();
    const fs::path helper = u.p.top.path() / "helper";
    // Records as the fake launcher does when run as it is.
    write_file(helper, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + (u.p.top.path() / "launcher-argv").string() +
                           "'\nexit 0\n", 0755);
    // An empty launcher path makes install run the helper directly, as when this process already
    // has administrator rights.
    u.settings.privileged = {c.launcher ? fake_launcher(u.p.top.path(), std::nullopt) : fs::path(), helper};
    const auto before = snapshot(u.p.bundle);
    const auto r = u.install();
    // The helper script exits 0 without touching the bundle, so success here means only the
    // hand-off worked.
    ASSERT_TRUE(r) << r.error().message;
    auto argv = recorded_argv(u.p.top.path());
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[0], helper.string());
    EXPECT_EQ(argv[1], "install-package");
    EXPECT_EQ(argv[2], u.p.bundle.string());
    // The package file is named for the installer kind, such as .deb or .rpm.
    EXPECT_EQ(fs::path(argv[3]).extension(), std::string(".") + c.kind);
    EXPECT_EQ(fs::path(argv[3]).parent_path().parent_path(), u.tmp);
    EXPECT_EQ(argv[4], u.signature);
    EXPECT_EQ(snapshot(u.p.bundle), before) << "the user's side changed the bundle";
    EXPECT_TRUE(fs::is_empty(u.tmp)) << "the package file was left behind";
  }
}

TEST(PrivilegedInstall, AHelperAnyoneButRootCouldChangeIsNeverStarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& dir)> helper;
  };
  const std::vector<Case> cases = {
      {"the user's own helper", [](const fs::path& d) {
         // A working script owned by an ordinary user, who could rewrite it before it runs as
         // root.
         write_file(d / "helper", "#!/bin/sh\nexit 0\n", 0755);
         EXPECT_EQ(::chown((d / "helper").c_str(), 4242, 4343), 0);
         return d / "helper";
       }},
      {"a helper the group may write", [](const fs::path& d) {
         write_file(d / "helper", "#!/bin/sh\nexit 0\n", 0775);
         return d / "helper";
       }},
      {"root's helper inside a bundle of the user's", [](const fs::path& d) {
         // The helper is root's, but its directory belongs to the user, who could replace it.
         write_file(d / "bundle" / "libexec" / "helper", "#!/bin/sh\nexit 0\n", 0755);
         EXPECT_EQ(::chown((d / "bundle" / "libexec").c_str(), 4242, 4343), 0);
         return d / "bundle" / "libexec" / "helper";
       }},
      {"a link to root's helper", [](const fs::path& d) {
         write_file(d / "real-helper", "#!/bin/sh\nexit 0\n", 0755);
         // The link itself is checked, not the root-owned file it points to.
         fs::create_symlink(d / "real-helper", d / "helper");
         return d / "helper";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSide u;
    // A launcher that exits 0 without running anything: install would report success had it been
    // started, so the record file is the real check.
    u.settings.privileged = {fake_launcher(u.p.top.path(), 0), c.helper(u.p.top.path())};
    const auto before = snapshot(u.p.bundle);
    const auto r = u.install();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("the helper is not run"));
    EXPECT_FALSE(fs::exists(u.p.top.path() / "launcher-argv")) << "the launcher was started";
    EXPECT_EQ(snapshot(u.p.bundle), before);
  }
}

// The user's process unpacked the package before the exchange was refused;
// whatever it does to that tree afterwards (change a file, keep one open
// for writing) must not reach the installed bundle, which the helper makes
// from its own verified copy.
TEST(PrivilegedInstall, TheUsersUnpackedTreeNeverReachesTheBundle) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  UserSide u;
  // Shared so the copy of the lambda held in settings and the test see the same descriptor.
  auto held = std::make_shared<int>(-1);
  u.settings.system.exchange = [held](const fs::path& unpacked, const fs::path&) {
    // Changes the executable in the unpacked tree after it was made and before the helper runs.
    write_file(unpacked / "bin" / "sorrelkite-desktop", "the user's own code", 0755);
    *held = ::open((unpacked / "share" / "page.html").c_str(), O_WRONLY | O_CLOEXEC);
    // Refusing the exchange hands the installation to the real helper, started through the
    // launcher, which here runs as root.
    return EACCES;
  };
  u.settings.privileged = {fake_launcher(u.p.top.path(), std::nullopt), SWAP_HELPER};
  const auto r = u.install();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_GE(*held, 0);
  // Written after the installation; if the bundle's page were the same file as the unpacked one,
  // this write would show up in it. The descriptor keeps the file writable even if the unpacked
  // tree was removed.
  ASSERT_EQ(::pwrite(*held, "changed", 7, 0), 7);
  ::close(*held);
  // The signed package's contents, not the user's edit, reached the bundle.
  EXPECT_EQ(read_file(u.p.bundle / "bin" / "sorrelkite-desktop"), "new build");
  EXPECT_EQ(read_file(u.p.bundle / "share" / "page.html"), "new page");
  EXPECT_EQ(listing(u.p.folder), std::set<std::string>{"sorrelkite"});
  // Nothing of the unpacked tree or the package file is left in the user's temporary folder.
  EXPECT_TRUE(fs::is_empty(u.tmp));
}

}  // namespace
