// single-instance: one running instance per user session. A later launch
// hands its arguments and working directory over and ends with status 0
// before any window exists.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/app_state.hpp"
#include "trellis/extensions.hpp"
#include "trellis/runtime.hpp"

namespace trellis {
namespace {

class SingleInstance final : public Extension {
 public:
  // The callback sits behind a shared pointer, so every observer and every task it spawns share
  // the one callback instead of copying it.
  explicit SingleInstance(SecondLaunchCallback cb) : callback_(std::make_shared<SecondLaunchCallback>(std::move(cb))) {}
  std::string_view name() const override { return "single-instance"; }

  Status initialize(App& app, const nlohmann::json*) override {
    auto& state = app.state();
    std::error_code ec;
    // A working directory that cannot be read is handed over as an empty string.
    SecondLaunch me{state.backend->launch_arguments(), std::filesystem::current_path(ec).string()};
    auto primary = state.backend->acquire_primary_instance(state, me);
    if (!primary) return Unexpected<Error>{primary.error()};
    // False means the launch went to the running instance: buffered output is flushed and the
    // process ends with status 0.
    if (!*primary) {
      std::fflush(nullptr);
      std::exit(0);
    }
    AppHandle handle = app.handle();
    // The observer is stored in the application state, so it holds that state only weakly; a
    // strong reference would form a cycle keeping it alive.
    std::weak_ptr<AppState> weak = handle.shared_state();
    auto cb = callback_;
    std::lock_guard lock(state.second_launch_mutex);
    state.second_launch_observers.push_back([weak, cb](const SecondLaunch& launch) {
      auto strong = weak.lock();
      if (!strong) return;
      AppHandle h(strong);
      // The callback runs on a worker, so the observer returns at once; the launch is copied into
      // the task.
      spawn_async([h, cb, launch] { (*cb)(h, launch.arguments, launch.working_directory); });
    });
    return {};
  }

 private:
  std::shared_ptr<SecondLaunchCallback> callback_;
};

}  // namespace

std::unique_ptr<Extension> single_instance_extension(SecondLaunchCallback callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace trellis
