// restart_app: marks the application for a restart and ends its loop; the
// restart itself happens on the main thread once the loop has returned.
#include "core/restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/app_state.hpp"
#include "core/scheme_urls.hpp"

extern char** environ;

namespace trellis {

std::vector<std::string> restart_arguments(const AppState& state) {
  return without_urls_of_schemes(state.backend->launch_arguments(), state.url_schemes);
}

void start_again(AppState& state) {
  // First step down, so that the new process finds no running instance to
  // hand its launch to.
  state.backend->release_primary_instance();

  const std::string& program = state.executable_at_start;
  std::vector<std::string> arguments = restart_arguments(state);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = program.empty() ? ENOENT : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s again: %s\n", program.c_str(), std::strerror(rc));
  }
}

void restart_app(const AppHandle& app) {
  auto state = app.shared_state();
  state->restart_requested = true;
  if (state->backend->on_main_thread()) {
    // No loop iteration to wait for: this is the clean-up path itself.
    for (auto& f : state->before_exit) f();
    start_again(*state);
    std::fflush(nullptr);
    std::exit(0);
  }
  (void)dispatch_to_main_thread(app, [state] { state->backend->quit(0); });
  // The process ends on the main thread; this thread only waits for it.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace trellis
