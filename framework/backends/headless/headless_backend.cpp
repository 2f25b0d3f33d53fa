// Backend operations of the headless backend.
#include "backends/headless/headless_backend.hpp"

namespace trellis {
// The free factory that gives the application this backend in place of a platform one.
std::unique_ptr<Backend> make_backend() { return std::make_unique<headless::HeadlessBackend>(); }
}  // namespace trellis

namespace trellis::headless {

// The cast presumes the application was started with the headless backend; with any other backend
// it is undefined.
HeadlessBackend& backend_of(const AppHandle& app) { return static_cast<HeadlessBackend&>(*app.state().backend); }

Status HeadlessBackend::initialize(AppState&) {
  // The thread that initialises counts as the main thread until run records its own thread again.
  main_thread_ = std::this_thread::get_id();
  return {};
}

// Set by tests to act as though another process already holds the primary instance.
std::atomic<bool> other_instance_running{false};

Result<bool> HeadlessBackend::acquire_primary_instance(AppState&, const SecondLaunch& launch) {
  std::lock_guard lock(mutex);
  // The second launch is kept in handed_over, where tests read what the primary instance would
  // have received; the result is true only when no other instance runs.
  if (other_instance_running.load()) handed_over = launch;
  return !other_instance_running.load();
}

int HeadlessBackend::run(AppState&, std::function<void()> on_ready, std::function<void(RunEvent)> on_event) {
  main_thread_ = std::this_thread::get_id();
  run_events = std::move(on_event);
  on_ready();
  run_events(RunEvent{RunEventKind::Ready, false});
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex);
      // Quitting is checked before the queue, so quit(3) with two tasks still queued returns 3 and
      // leaves both tasks unrun.
      queue_cv.wait(lock, [this] { return quitting || !queue.empty(); });
      if (quitting) return exit_code.value_or(0);
      task = std::move(queue.front());
      queue.pop_front();
    }
    // Run outside the lock, because a task may post more work or quit, and both take the mutex.
    task();
  }
}

void HeadlessBackend::quit(int status) {
  std::lock_guard lock(mutex);
  quitting = true;
  exit_code = status;
  // Wakes run out of its wait; the queue is left as it is.
  queue_cv.notify_all();
}

// Once closed is set, the task is not queued and is released instead.
void HeadlessBackend::post_to_main(std::function<void()> task) {
  {
    std::lock_guard lock(mutex);
    if (!closed) {
      queue.push_back(std::move(task));
      queue_cv.notify_all();
      return;
    }
  }
  // Released outside the lock: what the task holds may take it again.
  task = nullptr;
}

// Runs queued tasks on the calling thread, including any that those tasks post, until the queue is
// empty, and returns how many ran; it ignores quitting.
std::size_t HeadlessBackend::pump() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) return n;
      task = std::move(queue.front());
      queue.pop_front();
    }
    task();
    ++n;
  }
}

std::vector<std::string> HeadlessBackend::launch_arguments() const { return arguments; }

bool HeadlessBackend::failing(const std::string& op, const std::string& label) {
  std::lock_guard lock(mutex);
  // An entry with an empty label fails the operation on every window: {"show", ""} makes show fail
  // everywhere, while {"show", "main"} fails it only on "main".
  return failures.count({op, label}) || failures.count({op, ""});
}

WindowRecord& HeadlessBackend::rec(WindowState& w) {
  std::lock_guard lock(mutex);
  // The map's operator[] makes an empty record for a window that was never created. The reference
  // is used after the lock is released, which holds up because std::map keeps its elements in
  // place when others are added.
  return records[&w];
}

void HeadlessBackend::log(const std::string& op, const std::string& label) {
  std::lock_guard lock(mutex);
  ops.push_back(op + ":" + label);
}

Status HeadlessBackend::create_window(WindowState& w, const WebviewWindow&) {
  // Logged before the failure check, so a failed create still shows in ops; only a successful one
  // leaves a record.
  log("create", w.label);
  if (failing("create", w.label)) return fail("the platform could not create the window");
  auto& d = w.description;
  WindowRecord r;
  r.label = w.label;
  r.title = d.title;
  r.url = d.url.href();
  r.inner_size = d.inner_size;
  r.min_inner_size = d.min_inner_size;
  r.position = d.position;
  r.init_scripts = d.init_scripts;
  std::lock_guard lock(mutex);
  records[&w] = std::move(r);
  return {};
}

// Each operation logs, may fail on request, then applies its body to the record; show failing on
// "main" reports: show failed on "main".
#define HEADLESS_OP(name, body)                                                   \
  Status HeadlessBackend::name(WindowState& w) {                                  \
    log(#name, w.label);                                                          \
    if (failing(#name, w.label)) return fail(#name " failed on \"" + w.label + "\""); \
    auto& r = rec(w);                                                             \
    body;                                                                         \
    return {};                                                                    \
  }

HEADLESS_OP(show, r.visible = true)
HEADLESS_OP(hide, r.visible = false; r.focused = false)
HEADLESS_OP(focus, r.focused = true)
HEADLESS_OP(unminimize, r.minimized = false)
HEADLESS_OP(print, ++r.prints)
HEADLESS_OP(reload, ++r.reloads)
#undef HEADLESS_OP

Status HeadlessBackend::set_title(WindowState& w, const std::string& title) {
  log("set_title", w.label);
  if (failing("set_title", w.label)) return fail("set_title failed");
  rec(w).title = title;
  return {};
}

// Neither query is logged. A minimised record counts as not visible, even while visible is set.
Result<bool> HeadlessBackend::is_visible(WindowState& w) {
  if (failing("is_visible", w.label)) return fail("is_visible failed");
  auto& r = rec(w);
  return r.visible && !r.minimized;
}

Result<bool> HeadlessBackend::is_focused(WindowState& w) {
  if (failing("is_focused", w.label)) return fail("is_focused failed");
  return rec(w).focused;
}

Status HeadlessBackend::navigate(WindowState& w, const std::string& url) {
  log("navigate", w.label);
  if (failing("navigate", w.label)) return fail("navigate failed");
  rec(w).navigations.push_back(url);
  return {};
}

Status HeadlessBackend::eval(WindowState& w, const std::string& script) {
  log("eval", w.label);
  if (failing("eval", w.label)) return fail("eval failed");
  rec(w).evaluated.push_back(script);
  return {};
}

Status HeadlessBackend::open_uri(const std::string& uri) {
  if (failing("open_uri", "")) return fail("no application handles " + uri);
  std::lock_guard lock(mutex);
  uris.push_back(uri);
  return {};
}

// Tests make this fail by clearing downloads.
Result<std::string> HeadlessBackend::downloads_folder() {
  std::lock_guard lock(mutex);
  if (!downloads) return fail("the Downloads folder cannot be determined");
  return *downloads;
}

Status HeadlessBackend::register_url_schemes(AppState&, const std::vector<std::string>& schemes) {
  std::lock_guard lock(mutex);
  // Appended as given; a repeated scheme is kept twice.
  url_schemes.insert(url_schemes.end(), schemes.begin(), schemes.end());
  return {};
}

}  // namespace trellis::headless
