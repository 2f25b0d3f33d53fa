/*
 * Runs the root-owned installation helper with administrator rights and waits for its result.
 * install_as_administrator first requires, through only_an_administrator_can_change, that the
 * helper is a regular file of root's that neither group nor others may write and that
 * only_root_can_replace accepts. It then spawns the helper directly, with no shell, prefixed by
 * the launcher when there is one. The exit status is turned into success, an authentication
 * failure, or a generic move failure. default_launcher and launcher_available choose and check the
 * launcher beforehand.
 */
#include "privileged_install.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "errno_message.hpp"
#include "tree_ownership.hpp"

extern char** environ;

namespace trellis {
namespace {

constexpr const char* kMoveFailed = "Failed to move the new app into place";
constexpr const char* kAuthFailed = "Authentication failed or was cancelled";

}  // namespace

Status only_an_administrator_can_change(const std::filesystem::path& helper) {
  struct stat st {};
  // lstat does not follow a link, so a symbolic link at the helper's path fails the regular-file
  // test below.
  if (::lstat(helper.c_str(), &st) != 0) return fail(errno_message("cannot examine", helper.string(), errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(helper.string() + " may be changed by others than an administrator");
  }
  return only_root_can_replace(helper);
}

// An empty path means the helper is started directly.
std::filesystem::path default_launcher() { return ::geteuid() == 0 ? std::filesystem::path() : "/usr/bin/pkexec"; }

Status launcher_available(const PrivilegedInstall& route) {
  if (route.launcher.empty()) return {};
  if (::access(route.launcher.c_str(), X_OK) != 0) {
    return fail(errno_message("no administrator rights can be asked for", route.launcher.string(), errno));
  }
  return {};
}

Status install_as_administrator(const PrivilegedInstall& route, const std::filesystem::path& bundle,
                                const std::filesystem::path& package_file, std::string_view signature_base64,
                                std::string_view command) {
  // An empty helper means no privileged route exists.
  if (route.helper.empty()) return fail(std::string(kMoveFailed) + ": permission denied");
  if (auto s = only_an_administrator_can_change(route.helper); !s) {
    return fail(std::string(kMoveFailed) + ": the helper is not run: " + s.error().message);
  }
  std::vector<std::string> args{route.helper.string(), std::string(command), bundle.string(), package_file.string(),
                                std::string(signature_base64)};
  // With a launcher, argv becomes, for example, /usr/bin/pkexec HELPER install-bundle BUNDLE
  // PACKAGE SIGNATURE.
  if (!route.launcher.empty()) args.insert(args.begin(), route.launcher.string());
  std::vector<char*> argv;
  // The pointers point into `args`, which must outlive the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno. The path is used as given, and
  // this process's environment is passed on.
  if (int e = posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ); e != 0) {
    return fail(std::string(kMoveFailed) + ": " + errno_message("cannot start", args[0], e));
  }
  int status = 0;
  // Waiting is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string(kMoveFailed) + ": " + errno_message("lost", args[0], errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // pkexec's own codes: 126 the request was dismissed, 127 not authorised.
  if (!route.launcher.empty() && WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
    return fail(kAuthFailed);
  }
  // Any other exit code, or a helper ended by a signal, gives the generic message.
  return fail(kMoveFailed);
}

}  // namespace trellis
