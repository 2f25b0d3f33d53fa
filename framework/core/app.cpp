// The builder, application handles, extension lookup and main-thread
// dispatch: the backend-neutral half of the application.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/app_state.hpp"
#include "core/restart.hpp"
#include "core/supported_settings.hpp"
#include "system_trust_on_demand.hpp"
#include "trellis/app.hpp"

namespace trellis {

AppBuilder::AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder app_builder() { return AppBuilder(); }

void AppBuilder::add_extension(std::unique_ptr<Extension> extension) {
  extensions_.push_back(std::move(extension));
}

void AppBuilder::set_setup(SetupCallback setup) { setup_ = std::move(setup); }

// Steps run in a fixed order: settings check, TLS policy, backend initialisation, recording the
// executable's path, extensions, display, then assets. Any failure returns an error at once, and
// later steps do not run.
Result<App> AppBuilder::build(AppContext context) && {
  if (auto st = check_supported_settings(context); !st) return Unexpected<Error>{st.error()};
  // The process's TLS policy, once, before anything connects.
  use_system_trust_on_demand();
  auto state = std::make_shared<AppState>();
  state->backend = make_backend();
  state->context = std::move(context);
  state->setup = std::move(setup_);
  if (auto st = state->backend->initialize(*state); !st) return Unexpected<Error>{st.error()};
  // Recorded before any extension runs.
  state->executable_at_start = state->backend->executable_path();
  App app(state);
  state->extensions = std::move(extensions_);
  // Extensions are initialised in the order they were added; the first failure stops the build.
  for (auto& ext : state->extensions) {
    const auto& settings = state->context.config.extensions;
    auto it = settings.find(std::string(ext->name()));
    // Null when the configuration has no entry under the extension's name.
    const nlohmann::json* entry = it == settings.end() ? nullptr : &it->second;
    if (auto st = ext->initialize(app, entry); !st) {
      return fail("failed to initialize extension " + std::string(ext->name()) + ": " + st.error().message);
    }
  }
  auto staying = state->backend->open_display(*state);
  if (!staying) return Unexpected<Error>{staying.error()};
  // This launch was handed to the running instance. The process exits with status 0 after flushing
  // its streams and never returns an App.
  if (!*staying) {
    std::fflush(nullptr);
    std::exit(0);
  }
  if (state->context.assets) state->context.assets->setup(app);
  return app;
}

void App::run(RunEventCallback callback) && {
  auto state = state_;
  AppHandle handle(state);
  int status = state->backend->run(
      *state,
      [state] {
        // Does nothing when there is no hook. Otherwise the hook is moved out before it is called.
        if (!state->setup) return;
        auto setup = std::move(state->setup);
        App app(state);
        if (auto st = setup(app); !st) {
          // fatal ends the process with status 101.
          fatal("Failed to setup app", "error encountered during setup hook: " + st.error().message);
        }
      },
      [handle, callback](RunEvent event) {
        if (callback) callback(handle, event);
      });
  // After the loop ends, the before-exit hooks run in registration order, then a restart if one
  // was requested. The process then exits with the loop's status, so this never returns.
  for (auto& f : state->before_exit) f();
  if (state->restart_requested) start_again(*state);
  std::fflush(nullptr);
  std::exit(status);
}

AppHandle clone_app_handle(const App& app) { return app.handle(); }
AppHandle clone_app_handle(const AppHandle& app) { return app; }

// Linear search; returns the first extension with that name, or nullptr if there is none.
Extension* find_extension(const AppHandle& app, std::string_view name) {
  for (auto& ext : app.state().extensions) {
    if (ext->name() == name) return ext.get();
  }
  return nullptr;
}

std::vector<std::string> extension_names(const AppHandle& app) {
  std::vector<std::string> names;
  for (auto& ext : app.state().extensions) names.emplace_back(ext->name());
  return names;
}

const AppContext& app_context(const AppHandle& app) { return app.state().context; }
const PackageDetails& package_info(const AppHandle& app) { return app.state().context.package; }

bool is_main_thread(const AppHandle& app) { return app.state().backend->on_main_thread(); }

Status dispatch_to_main_thread(const AppHandle& app, std::function<void()> task) {
  if (!task) return fail("no task to run on the main thread");
  auto& backend = *app.state().backend;
  // On the main thread the task runs inline, before this returns. Otherwise it is queued and runs
  // later.
  if (backend.on_main_thread()) {
    task();
  } else {
    backend.post_to_main(std::move(task));
  }
  return {};
}

void exit_app(const AppHandle& app, int status) {
  auto state = app.shared_state();
  (void)dispatch_to_main_thread(app, [state, status] { state->backend->quit(status); });
}

Result<std::string> downloads_folder(const AppHandle& app) { return app.state().backend->downloads_folder(); }

void fatal(std::string_view message, std::string_view description) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(description.size()), description.data());
  // _exit skips atexit handlers and destructors and does not flush stdio, so stderr is flushed
  // first. Other streams are not flushed.
  std::fflush(stderr);
  _exit(101);
}

std::shared_ptr<WindowState> AppState::find_window(std::string_view label) {
  std::lock_guard lock(windows_mutex);
  for (auto& w : windows) {
    // Destroyed windows are skipped; the first live window with the label is returned.
    if (w->label == label && !w->destroyed) return w;
  }
  return nullptr;
}

void AppState::remove_window(const WindowState& window) {
  std::lock_guard lock(windows_mutex);
  // Matches by address, not by label.
  std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
}

void AppState::notify_second_launch(const SecondLaunch& launch) {
  std::vector<std::function<void(const SecondLaunch&)>> observers;
  {
    std::lock_guard lock(second_launch_mutex);
    // Copied under the lock and called outside it, so an observer may take the lock again.
    observers = second_launch_observers;
  }
  for (auto& o : observers) o(launch);
}

}  // namespace trellis
