// Which package manager installs a .deb or an .rpm update and how it is
// started: by absolute path, with a fixed argument list and environment.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "system_package.hpp"

namespace trellis {
namespace {

// Both formats get the same fixed PATH and locale; only Deb adds DEBIAN_FRONTEND=noninteractive.
const std::vector<std::string> kDebEnv{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8",
                                       "DEBIAN_FRONTEND=noninteractive"};
const std::vector<std::string> kRpmEnv{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"};

TEST(SystemPackage, TheFirstPackageManagerPresentInstallsTheFile) {
  struct Case {
    const char* kind;
    std::set<std::string> tools;    // what the system has
    std::vector<std::string> argv;  // empty: no package manager
  };
  const std::string deb = "/var/stage/package.deb";
  const std::string rpm = "/var/stage/package.rpm";
  // The order of preference is apt-get, then dpkg for deb, and dnf, zypper, then rpm for rpm. The
  // tools of the other format never count.
  const std::vector<Case> cases = {
      {"deb", {"/usr/bin/apt-get", "/usr/bin/dpkg"}, {"/usr/bin/apt-get", "install", "-y", "-q", deb}},
      {"deb", {"/usr/bin/dpkg"}, {"/usr/bin/dpkg", "--refuse-downgrade", "-i", deb}},
      {"deb", {"/usr/bin/rpm", "/usr/bin/dnf"}, {}},
      {"rpm", {"/usr/bin/dnf", "/usr/bin/zypper", "/usr/bin/rpm"}, {"/usr/bin/dnf", "install", "-y", rpm}},
      {"rpm", {"/usr/bin/zypper", "/usr/bin/rpm"}, {"/usr/bin/zypper", "--non-interactive", "install", rpm}},
      {"rpm", {"/usr/bin/rpm"}, {"/usr/bin/rpm", "-U", rpm}},
      {"rpm", {"/usr/bin/apt-get", "/usr/bin/dpkg"}, {}},
      {"rpm", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " with " + std::to_string(c.tools.size()) + " tools");
    // The kind strings are case-sensitive: "DEB" is refused below.
    auto format = package_format_of_kind(c.kind);
    ASSERT_TRUE(format);
    // The file name comes from the format's extension, so it matches the deb and rpm paths in the
    // cases.
    const std::string file = "/var/stage/package" + std::string(package_file_extension(*format));
    // The callback stands in for the filesystem check; tools are looked up by their full absolute
    // path.
    auto command = package_install_command(*format, file, [&](const std::filesystem::path& tool) {
      return c.tools.contains(tool.string());
    });
    if (c.argv.empty()) {
      // argv[0] is streamed only when the assertion fails, that is, when a command was returned.
      ASSERT_FALSE(command) << command->argv[0];
      EXPECT_NE(command.error().message.find("no package manager"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(command->argv, c.argv);
    // The environment depends only on the format, never on which tool was chosen.
    EXPECT_EQ(command->env, *format == PackageFormat::Deb ? kDebEnv : kRpmEnv);
  }
  EXPECT_FALSE(package_format_of_kind("app"));
  EXPECT_FALSE(package_format_of_kind("DEB"));
}

TEST(SystemPackage, ThePackageNameIsReadWithTheFormatsOwnTool) {
  const auto all = [](const std::filesystem::path&) { return true; };
  auto deb = package_name_command(PackageFormat::Deb, "/s/package.deb", all);
  ASSERT_TRUE(deb);
  EXPECT_EQ(deb->argv, (std::vector<std::string>{"/usr/bin/dpkg-deb", "--field", "/s/package.deb", "Package"}));
  auto rpm = package_name_command(PackageFormat::Rpm, "/s/package.rpm", all);
  ASSERT_TRUE(rpm);
  // "%{NAME}\\n" passes a backslash and an n to rpm, not a newline character.
  EXPECT_EQ(rpm->argv, (std::vector<std::string>{"/usr/bin/rpm", "-qp", "--queryformat", "%{NAME}\\n", "/s/package.rpm"}));
  EXPECT_FALSE(package_name_command(PackageFormat::Deb, "/s/package.deb", [](const std::filesystem::path&) {
    return false;
  }));
}

// The tool sees the command's environment and nothing of this process's.
TEST(SystemPackage, ToolsRunWithTheFixedEnvironmentOnly) {
  ::setenv("SYSTEM_PACKAGE_TEST_LEAK", "1", 1);
  std::string out;
  // /usr/bin/env prints the environment it received. Its output is captured so it can be compared
  // after the variable is unset.
  ASSERT_TRUE(run_tool_command({{"/usr/bin/env"}, kDebEnv}, &out));
  ::unsetenv("SYSTEM_PACKAGE_TEST_LEAK");
  // The set variable is absent and the variables appear in the command's order.
  EXPECT_EQ(out, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C.UTF-8\nDEBIAN_FRONTEND=noninteractive\n");
  auto failed = run_tool_command({{"/bin/false"}, kDebEnv});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("with status 1"), std::string::npos) << failed.error().message;
  // A missing tool is an error, not a success with no output.
  EXPECT_FALSE(run_tool_command({{"/no/such/tool"}, kDebEnv}));
  EXPECT_TRUE(tool_present("/bin/sh"));
  EXPECT_FALSE(tool_present("/no/such/tool"));
  // A path that exists but is a directory does not count as a tool.
  EXPECT_FALSE(tool_present("/usr"));
}

}  // namespace
}  // namespace trellis
