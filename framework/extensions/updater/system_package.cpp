/*
 * Builds the command that installs a .deb or .rpm, or prints its package name. Each command comes
 * from fixed lists of absolute tool paths, with an environment built here. The builders learn
 * which tools exist only through the ToolPresent callback, of which tool_present is the real
 * check. run_tool_command spawns such a command, waits for it, and turns a non-zero exit or a
 * signal into a failure.
 */
#include "system_package.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "core/unique_fd.hpp"
#include "errno_message.hpp"

namespace trellis {
namespace {

namespace fs = std::filesystem;

// What the tools and the package scripts they run get as their PATH.
constexpr const char* kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// Caps only what is kept; the pipe is still read to its end.
constexpr std::size_t kOutputLimit = 64 * 1024;

std::vector<std::string> environment(PackageFormat format) {
  // This is the child's whole environment; nothing of this process's own is passed on.
  std::vector<std::string> env{kPath, "LC_ALL=C.UTF-8"};
  // No debconf question may wait for an answer nobody can give.
  if (format == PackageFormat::Deb) env.emplace_back("DEBIAN_FRONTEND=noninteractive");
  return env;
}

std::string_view format_name(PackageFormat format) { return format == PackageFormat::Deb ? "deb" : "rpm"; }

}  // namespace

Result<PackageFormat> package_format_of_kind(std::string_view kind) {
  if (kind == "deb") return PackageFormat::Deb;
  if (kind == "rpm") return PackageFormat::Rpm;
  return fail("\"" + std::string(kind) + "\" is not a package manager's installer kind");
}

std::string_view package_file_extension(PackageFormat format) {
  return format == PackageFormat::Deb ? ".deb" : ".rpm";
}

Result<ToolCommand> package_install_command(PackageFormat format, const fs::path& file, const ToolPresent& present) {
  const std::string f = file.string();
  struct Candidate {
    const char* tool;
    std::vector<std::string> args;
  };
  // apt-get takes a file for a package only by a path with a slash in it;
  // `file` is absolute.
  const std::vector<Candidate> candidates =
      format == PackageFormat::Deb
          ? std::vector<Candidate>{{"/usr/bin/apt-get", {"install", "-y", "-q", f}},
                                   {"/usr/bin/dpkg", {"--refuse-downgrade", "-i", f}}}
          : std::vector<Candidate>{{"/usr/bin/dnf", {"install", "-y", f}},
                                   {"/usr/bin/zypper", {"--non-interactive", "install", f}},
                                   {"/usr/bin/rpm", {"-U", f}}};
  // The first present tool wins, in list order. For example, a .deb with only dpkg present gives
  // /usr/bin/dpkg --refuse-downgrade -i /abs/pkg.deb, with three environment entries ending in
  // DEBIAN_FRONTEND.
  for (const auto& c : candidates) {
    if (!present(c.tool)) continue;
    ToolCommand command{{c.tool}, environment(format)};
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    return command;
  }
  return fail("no package manager for " + std::string(format_name(format)) + " packages is installed");
}

Result<ToolCommand> package_name_command(PackageFormat format, const fs::path& file, const ToolPresent& present) {
  const char* tool = format == PackageFormat::Deb ? "/usr/bin/dpkg-deb" : "/usr/bin/rpm";
  if (!present(tool)) return fail(std::string(tool) + " is not installed");
  if (format == PackageFormat::Deb) return ToolCommand{{tool, "--field", file.string(), "Package"}, environment(format)};
  // The C++ literal hands rpm a backslash and n, which rpm's query format turns into a newline.
  return ToolCommand{{tool, "-qp", "--queryformat", "%{NAME}\\n", file.string()}, environment(format)};
}

bool tool_present(const fs::path& tool) {
  struct stat st {};
  // stat follows links, so a link to an executable regular file counts as present; access checks
  // the real user's execute permission.
  return ::stat(tool.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(tool.c_str(), X_OK) == 0;
}

Status run_tool_command(const ToolCommand& command, std::string* output) {
  if (command.argv.empty()) return fail("no command to run");
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_message("cannot run", command.argv[0], errno));
  UniqueFd read_end(pipe_fds[0]);
  // Kept in an optional so the parent's write end can be closed right after the spawn while the
  // read end stays open.
  std::optional<UniqueFd> write_end(std::in_place, pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, write_end->get(), STDOUT_FILENO);
  } else {
    // Here the tool writes to this process's standard error. The pipe's write end is
    // close-on-exec, so the child keeps no copy of it, and the read loop below sees end-of-file as
    // soon as the parent's copy is closed.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  }
  // posix_spawn takes non-const char arrays, so the strings are copied into buffers that may be
  // handed over.
  std::vector<std::string> args = command.argv;
  std::vector<std::string> env = command.env;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();  // the output ends when the tool's copy closes
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) return fail(errno_message("cannot start", args[0], spawned));

  std::string out;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading continues past the cap so the tool never blocks on a full pipe; one chunk may carry
    // the kept output up to 4095 bytes past 64 KiB.
    if (out.size() < kOutputLimit) out.append(buf.data(), static_cast<std::size_t>(n));
  }
  int status = 0;
  // Retries on EINTR so a signal to this process does not leave the child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_message("lost", args[0], errno));
  }
  // For example, exit code 1 gives "<tool> failed with status 1", and a kill gives "<tool> failed
  // on a signal".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(args[0] + " failed" +
                (WIFEXITED(status) ? " with status " + std::to_string(WEXITSTATUS(status)) : std::string(" on a signal")));
  }
  // `output` is written only on success.
  if (output) *output = std::move(out);
  return {};
}

}  // namespace trellis
