// An installed .deb updated the way the updater does it, with the real
// tools as root: the package cpack makes of this build is installed with
// apt-get, newer, older, foreign and wrongly signed packages are made from
// it with dpkg-deb and signed with minisign, and the updater's
// installation hands each to the real helper (built with the test key),
// which has the package manager install it. Afterwards dpkg's record is
// true: dpkg -s shows the new version, dpkg -V finds nothing changed, and
// a purge leaves nothing behind. The package is purged at the end whatever
// happened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "install_directory.hpp"
#include "scoped_temp_dir.hpp"
#include "update_install.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const fs::path kBundle = "/opt/sorrelkite";

struct ToolRun {
  int status;
  std::string output;
};

// Runs a tool found on PATH, with standard output kept, for at most ten
// minutes (cpack strips and compresses a debug build).
ToolRun run(const std::vector<std::string>& args, const fs::path& out_file) {
  const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = test_support::spawn(args, fd);
  ::close(fd);
  const int status = pid > 0 ? test_support::wait_bounded(pid, std::chrono::seconds(600)) : -1;
  return {status, read_file(out_file)};
}

class PackageManagerUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing packages needs root";
    for (const char* tool : {"/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query", "/usr/bin/apt-get"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing: this is no Debian system";
    }
    auto settings = nlohmann::json::parse(read_file(fs::path(BUILD_DIR) / "packaging" / "packaging-settings.json"));
    id_ = settings.at("identifier").get<std::string>();
    name_ = settings.at("package_name").get<std::string>();
    version_ = settings.at("version").get<std::string>();
    if (!installed_version().empty() || fs::exists(kBundle)) {
      GTEST_SKIP() << name_ << " or " << kBundle << " is already on this machine; it is left alone";
    }
    auto dir = trellis::ScopedTempDir::create(fs::temp_directory_path(), "package_update_test_");
    ASSERT_TRUE(dir) << dir.error().message;
    work_.emplace(std::move(*dir));
    owns_package_ = true;
  }

  // Whatever happened, the package goes, with everything it installed.
  void TearDown() override {
    if (!owns_package_) return;
    tool({"dpkg", "--purge", name_});
  }

  fs::path work() const { return work_->path(); }

  ToolRun tool(const std::vector<std::string>& args) { return run(args, work() / "tool-output"); }

  std::string installed_version() {
    const fs::path out = fs::temp_directory_path() / ("package_update_query_" + std::to_string(::getpid()));
    const ToolRun r = run({"dpkg-query", "-W", "-f", "${db:Status-Status} ${Version}", name_}, out);
    fs::remove(out);
    if (r.status != 0 || r.output.rfind("installed ", 0) != 0) return {};
    return r.output.substr(10);
  }

  // The .deb cpack makes of this build.
  fs::path build_deb() {
    const fs::path out = work() / "cpack";
    const ToolRun r = tool({"cpack", "--config", (fs::path(BUILD_DIR) / "CPackConfig.cmake").string(), "-G", "DEB", "-B",
                        out.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.path().extension() == ".deb") return e.path();
    }
    ADD_FAILURE() << "cpack made no .deb";
    return {};
  }

  // `base` repacked as `package` `version`, with one file more in the
  // bundle (and in its marker), so that a purge after the update must
  // remove what only the update brought.
  fs::path repack(const fs::path& base, const std::string& package, const std::string& version) {
    const fs::path tree = work() / ("tree-" + package + "-" + version);
    EXPECT_EQ(tool({"dpkg-deb", "-R", base.string(), tree.string()}).status, 0);
    std::string control = read_file(tree / "DEBIAN" / "control");
    const auto replace_field = [&](const std::string& field, const std::string& value) {
      const auto at = control.find("\n" + field + ": ");
      ASSERT_NE(at, std::string::npos) << field;
      const auto end = control.find('\n', at + 1);
      control.replace(at, end - at, "\n" + field + ": " + value);
    };
    control = "\n" + control;
    replace_field("Package", package);
    replace_field("Version", version);
    write_file(tree / "DEBIAN" / "control", control.substr(1));
    const fs::path bundle = tree / kBundle.relative_path();
    write_file(bundle / "share" / "update-note.txt", "brought by " + version + "\n");
    const std::string marker = read_file(bundle / ".trellis-bundle");
    test_support::write_bundle_marker(bundle, id_, "deb", version);
    EXPECT_NE(read_file(bundle / ".trellis-bundle"), marker);
    EXPECT_EQ(tool({"sh", "-c",
                    "cd \"$1\" && find . -path ./DEBIAN -prune -o -type f -printf '%P\\0' | sort -z | "
                    "xargs -0 md5sum > DEBIAN/md5sums",
                    "sh", tree.string()})
                  .status,
              0);
    const fs::path deb = work() / (package + "_" + version + ".deb");
    const ToolRun r = tool({"dpkg-deb", "--root-owner-group", "-b", tree.string(), deb.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return deb;
  }

  // The updater's installation for the installed package, with the real
  // helper run as it is (this process is root already).
  trellis::Status install(const fs::path& package, const std::string& signature) {
    trellis::InstallSettings s;
    s.bundle = kBundle;
    s.installer_kind = "deb";
    s.identifier = id_;
    s.executable = "bin/sorrelkite-desktop";
    s.temp_dir = work() / "user-tmp";
    fs::create_directories(*s.temp_dir);
    s.privileged = {fs::path(), SWAP_HELPER};
    const std::string bytes = read_file(package);
    return trellis::install_package(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, signature, s);
  }

  std::vector<std::string> staging_left() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(kBundle.parent_path())) {
      if (e.path().filename().string().rfind(".trellis_update_staging_", 0) == 0) out.push_back(e.path());
    }
    for (const auto& e : fs::directory_iterator(work() / "user-tmp")) out.push_back(e.path());
    return out;
  }

  std::string id_, name_, version_;
  std::optional<trellis::ScopedTempDir> work_;
  bool owns_package_ = false;
};

TEST_F(PackageManagerUpdate, TheInstalledDebIsUpdatedByThePackageManagerAndNothingElse) {
  const fs::path base = build_deb();
  ASSERT_FALSE(base.empty());
  {
    const ToolRun r = tool({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", base.string()});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  ASSERT_EQ(installed_version(), version_);
  auto marker = trellis::read_bundle_marker(kBundle);
  ASSERT_TRUE(marker) << marker.error().message;
  EXPECT_EQ(marker->installer_kind, "deb");

  const test_support::MinisignKeys key{fs::path(TEST_UPDATE_KEYS) / "minisign.key",
                                       test_support::base64(read_file(fs::path(TEST_UPDATE_KEYS) / "minisign.pub"))};
  const auto other_key = test_support::make_keys(work(), "other");
  const std::string newer = "99.0.0";
  const fs::path next = repack(base, name_, newer);

  struct Refused {
    const char* name;
    fs::path package;
    std::string signature;
  };
  const fs::path older = repack(base, name_, "0.0.1");
  const fs::path foreign = repack(base, name_ + "-other", newer);
  const fs::path tarball = work() / "bundle.tar.gz";
  ASSERT_EQ(tool({"tar", "-czf", tarball.string(), "-C", kBundle.parent_path().string(), "sorrelkite"}).status, 0);
  const std::vector<Refused> refused = {
      {"signed with another key", next, test_support::sign_file(next, other_key)},
      {"an older version", older, test_support::sign_file(older, key)},
      {"another package", foreign, test_support::sign_file(foreign, key)},
      {"no .deb at all", tarball, test_support::sign_file(tarball, key)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto before = test_support::snapshot(kBundle);
    const auto r = install(c.package, c.signature);
    EXPECT_FALSE(r) << "installed";
    EXPECT_EQ(installed_version(), version_);
    EXPECT_EQ(test_support::snapshot(kBundle), before);
    EXPECT_EQ(staging_left(), std::vector<std::string>{});
    const ToolRun verify = tool({"dpkg", "-V", name_});
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.output, "");
  }

  const auto r = install(next, test_support::sign_file(next, key));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(installed_version(), newer);
  const ToolRun verify = tool({"dpkg", "-V", name_});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.output, "") << "dpkg's record does not match the installed files";
  EXPECT_EQ(read_file(kBundle / "share" / "update-note.txt"), "brought by " + newer + "\n");
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
  // The updated install is still one the updater recognises, as a .deb's.
  auto updated = trellis::recognise_bundle(kBundle / "bin" / "sorrelkite-desktop", id_, {});
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->marker.installer_kind, "deb");

  ASSERT_EQ(tool({"dpkg", "--purge", name_}).status, 0);
  EXPECT_EQ(installed_version(), "");
  EXPECT_FALSE(fs::exists(kBundle)) << "the purge left files of the update behind";
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path("/usr/share/applications") / (id_ + ".desktop"))));
}

}  // namespace
