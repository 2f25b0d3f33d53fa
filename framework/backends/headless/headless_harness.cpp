// The headless backend's test surface: starting, pumping, injecting and
// observing.
#include "backends/headless/headless_backend.hpp"

namespace trellis::headless {

// Stands in for running the loop. It records the calling thread as the main thread and wraps the
// callback so that it receives the application handle. It then runs the setup hook and reports
// Ready. No loop runs here: the test moves things forward with pump. If setup fails, the error is
// returned and Ready is never sent.
Status start(App& app, RunEventCallback callback) {
  auto& b = backend_of(app.handle());
  b.main_thread_ = std::this_thread::get_id();
  AppHandle handle = app.handle();
  b.run_events = [handle, callback](RunEvent e) {
    if (callback) callback(handle, e);
  };
  // The hook is taken out of the state before it runs, as App::run's ready step does, so the state
  // no longer keeps it. The if also skips an empty hook.
  if (auto setup = std::move(app.state().setup)) {
    if (auto st = setup(app); !st) {
      return fail("error encountered during setup hook: " + st.error().message);
    }
  }
  b.run_events(RunEvent{RunEventKind::Ready, false});
  return {};
}

std::size_t pump(const AppHandle& app) { return backend_of(app).pump(); }

// Pumps once before each check of `done`, so even a condition that already holds costs one pump.
// `done` is checked before the deadline, so it wins a tie. With a zero timeout, this pumps once,
// checks `done`, and returns false if it is not met. Rounds are 2 ms apart.
bool pump_until(const AppHandle& app, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump(app);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void shutdown(const AppHandle& app) {
  auto& s = app.state();
  // Work that is already pending runs first, while windows, listeners and menus are still in
  // place.
  pump(app);
  std::vector<std::shared_ptr<WindowState>> windows;
  {
    std::lock_guard lock(s.windows_mutex);
    // Swapped out under the lock and released after it. release_held drops handlers, which may
    // hold anything, so it must not run while windows_mutex is held.
    windows.swap(s.windows);
  }
  for (auto& w : windows) {
    // Marked destroyed before release, so find_window no longer returns it.
    w->destroyed = true;
    release_held(*w);
  }
  {
    std::lock_guard lock(s.listeners_mutex);
    s.listeners.clear();
  }
  {
    std::lock_guard lock(s.second_launch_mutex);
    s.second_launch_observers.clear();
  }
  s.setup = nullptr;
  {
    std::lock_guard lock(s.menu_handlers_mutex);
    s.menu_handlers.clear();
  }
  s.app_menu.reset();
  s.windows_menu.reset();
  auto& b = backend_of(app);
  // From here on, reopen does nothing, because it checks run_events.
  b.run_events = nullptr;
  std::deque<std::function<void()>> queued;
  std::vector<MessageDialogResponse> unanswered;
  {
    std::lock_guard lock(b.mutex);
    b.closed = true;
    queued.swap(b.queue);
    // Unanswered dialogs' handlers hold application handles.
    unanswered = std::move(b.dialog_responses);
    // Keeps the list's length but leaves every entry empty.
    b.dialog_responses.assign(unanswered.size(), nullptr);
  }
  // Released outside the lock: what they hold may take it again.
  queued.clear();
  unanswered.clear();
  // The extensions stay until the application state goes: a detached task
  // (the start-up update check) may still be looking one up on a worker,
  // and none of them holds the application.
}

// Does nothing before start or after shutdown, since run_events is empty then.
void reopen(const AppHandle& app, bool has_visible_windows) {
  auto& b = backend_of(app);
  if (b.run_events) b.run_events(RunEvent{RunEventKind::Reopen, has_visible_windows});
}

// Observers run on the calling thread. notify_second_launch copies them, so an observer may add
// another while it runs.
void second_launch(const AppHandle& app, std::vector<std::string> arguments, std::string working_directory) {
  app.state().notify_second_launch(SecondLaunch{std::move(arguments), std::move(working_directory)});
}

void set_launch_arguments(const AppHandle& app, std::vector<std::string> arguments) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  b.arguments = std::move(arguments);
}

bool request_navigation(const WebviewWindow& window, const Url& url) {
  auto& d = window.state().description;
  // With no navigation handler, navigation is allowed. Only an allowed navigation updates the
  // recorded URL.
  bool allow = d.on_navigation ? d.on_navigation(url) : true;
  if (allow) backend_of(window.app()).rec(window.state()).url = url.href();
  return allow;
}

NewWindowResponse request_new_window(const WebviewWindow& window, const Url& url, WindowFeatures features) {
  auto& d = window.state().description;
  // With no new-window handler, the request is denied.
  if (!d.on_new_window) return NewWindowResponse::deny();
  return d.on_new_window(url, std::move(features));
}

bool deliver_download(const WebviewWindow& window, DownloadEvent& event) {
  // The handler is held in a copy for the length of the call. If either the holder or the function
  // inside it is empty, the download proceeds (true).
  auto handler = window.state().description.on_download;
  if (!handler || !*handler) return true;
  return (*handler)(window, event);
}

void deliver_page_load(const WebviewWindow& window, PageLoadKind kind, const Url& url) {
  // Only Finished records the URL, and it does so before the handler runs, so a handler that reads
  // the record sees the new URL.
  if (kind == PageLoadKind::Finished) backend_of(window.app()).rec(window.state()).url = url.href();
  auto& d = window.state().description;
  if (d.on_page_load) d.on_page_load(window, PageLoadEvent{kind, url});
}

void deliver_title(const WebviewWindow& window, std::string title) {
  auto& d = window.state().description;
  if (d.on_document_title) d.on_document_title(window, std::move(title));
}

bool deliver_window_event(const WebviewWindow& window, WindowEventKind kind) {
  WindowEvent event(kind);
  // Handlers are called from a copy of the list, so a handler that adds or removes handlers does
  // not disturb the loop.
  auto handlers = window.state().event_handlers;
  for (auto& h : handlers) (*h)(event);
  // A close request that no handler prevented destroys the window and returns false. Every other
  // case returns true, including a prevented close.
  if (kind == WindowEventKind::CloseRequested && !event.close_prevented()) {
    window_destroyed(window.app().state(), window.shared_state());
    return false;
  }
  return true;
}

void set_minimized(const WebviewWindow& window, bool minimized) {
  backend_of(window.app()).rec(window.state()).minimized = minimized;
}

void set_focused(const WebviewWindow& window, bool focused) {
  backend_of(window.app()).rec(window.state()).focused = focused;
}

void fail_operation(const AppHandle& app, std::string operation, std::string label) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  // Registers the pair that failing() consults, making that operation fail for that label.
  b.failures.emplace(std::move(operation), std::move(label));
}

void set_downloads_folder(const AppHandle& app, std::optional<std::string> folder) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  b.downloads = std::move(folder);
}

// Process-wide, not per application.
void set_other_instance_running(bool running) { other_instance_running.store(running); }

// Returns a copy of the record.
WindowRecord record(const WebviewWindow& window) { return backend_of(window.app()).rec(window.state()); }

std::vector<std::string> operations(const AppHandle& app) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  // Copied under the lock, so the test gets a consistent snapshot.
  return b.ops;
}

void clear_operations(const AppHandle& app) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  b.ops.clear();
}

std::vector<std::string> opened_uris(const AppHandle& app) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  return b.uris;
}

std::vector<std::string> registered_url_schemes(const AppHandle& app) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  return b.url_schemes;
}

std::optional<int> exit_status(const AppHandle& app) {
  auto& b = backend_of(app);
  std::lock_guard lock(b.mutex);
  return b.exit_code;
}

}  // namespace trellis::headless
