// The application: its builder, handles, extensions, run events and the
// main-thread event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/context.hpp"
#include "trellis/result.hpp"

namespace trellis {

struct AppState;
class App;

// A cheap, thread-safe reference to the running application. Clones share
// the application's state.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  AppState& state() const { return *state_; }
  const std::shared_ptr<AppState>& shared_state() const { return state_; }

 private:
  std::shared_ptr<AppState> state_;
};

// An extension: registered by name on the builder and initialised in order
// while the application is built, with its entry of ExtensionSettings.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string_view name() const = 0;
  // `settings` is null when the configuration has no entry for the name.
  virtual Status initialize(App& app, const nlohmann::json* settings) = 0;
};

enum class RunEventKind { Ready, Reopen, ExitRequested, Exit, Other };

struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
  // Reopen: whether the application has any visible window.
  bool has_visible_windows = false;
};

using SetupCallback = std::function<Status(App&)>;
using RunEventCallback = void (*)(const AppHandle&, RunEvent);

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  void add_extension(std::unique_ptr<Extension> extension);
  void set_setup(SetupCallback setup);
  // Consumes the builder and the context. Initialises the extensions in the
  // order they were added; the first failure fails the build.
  Result<App> build(AppContext context) &&;

 private:
  std::vector<std::unique_ptr<Extension>> extensions_;
  SetupCallback setup_;
};

AppBuilder app_builder();

// The application object. The set-up callback receives it with the right to
// change it; everything else works through handles.
class App {
 public:
  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  AppState& state() const { return *state_; }
  AppHandle handle() const { return AppHandle(state_); }

  // Runs the event loop on the calling (main) thread until the
  // application exits, then ends the process. Never returns.
  [[noreturn]] void run(RunEventCallback callback) &&;

 private:
  std::shared_ptr<AppState> state_;
};

AppHandle clone_app_handle(const App& app);
AppHandle clone_app_handle(const AppHandle& app);

// Looks up an extension by its registration name.
Extension* find_extension(const AppHandle& app, std::string_view name);
template <class T>
T* extension(const AppHandle& app, std::string_view name) {
  return dynamic_cast<T*>(find_extension(app, name));
}

// The registration names of the extensions, in initialisation order.
std::vector<std::string> extension_names(const AppHandle& app);

const AppContext& app_context(const AppHandle& app);
const PackageDetails& package_info(const AppHandle& app);

// Runs `task` on the main thread: at once when called there, otherwise when
// the event loop takes it. An error means the task could not be handed over.
Status dispatch_to_main_thread(const AppHandle& app, std::function<void()> task);
bool is_main_thread(const AppHandle& app);

// Ends the event loop and the process with status 0 after starting the
// application's executable again with the process's arguments.
[[noreturn]] void restart_app(const AppHandle& app);
// Asks the application to quit.
void exit_app(const AppHandle& app, int status);

// The user's Downloads folder, or an error when it cannot be determined.
Result<std::string> downloads_folder(const AppHandle& app);

// Writes "message: description" to standard error and ends the process with
// status 101.
[[noreturn]] void fatal(std::string_view message, std::string_view description);

}  // namespace trellis
