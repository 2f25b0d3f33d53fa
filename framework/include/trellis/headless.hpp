// The headless backend's test surface: start an application without a
// screen, inject what a platform would deliver, and read what happened.
// Only programs linked with the headless backend may call these.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trellis/app.hpp"
#include "trellis/window.hpp"

namespace trellis::headless {

// Runs the set-up callback and delivers the ready event, then returns; the
// calling thread is the main thread from then on. The setup's error is
// returned instead of stopping the process.
Status start(App& app, RunEventCallback callback);
// Runs main-thread tasks queued so far (and those they queue); returns how many ran.
std::size_t pump(const AppHandle& app);
// Pumps until `done` holds or `timeout` passes; returns whether it holds.
bool pump_until(const AppHandle& app, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Releases windows, listeners and extensions, so nothing outlives the test.
void shutdown(const AppHandle& app);

// --- Injection -----------------------------------------------------------------
void reopen(const AppHandle& app, bool has_visible_windows);
void second_launch(const AppHandle& app, std::vector<std::string> arguments, std::string working_directory);
void set_launch_arguments(const AppHandle& app, std::vector<std::string> arguments);
// Asks the window's navigation handler; an allowed navigation becomes the
// window's current URL. Returns the decision (true: allowed).
bool request_navigation(const WebviewWindow& window, const Url& url);
NewWindowResponse request_new_window(const WebviewWindow& window, const Url& url, WindowFeatures features);
// Returns the handler's answer, or true when the window has no handler.
bool deliver_download(const WebviewWindow& window, DownloadEvent& event);
void deliver_page_load(const WebviewWindow& window, PageLoadKind kind, const Url& url);
void deliver_title(const WebviewWindow& window, std::string title);
// Delivers a window event; a close request that no handler prevented
// destroys the window. Returns whether the window still exists.
bool deliver_window_event(const WebviewWindow& window, WindowEventKind kind);
void set_minimized(const WebviewWindow& window, bool minimized);
void set_focused(const WebviewWindow& window, bool focused);

// Makes an operation fail: "show", "hide", "focus", "unminimize",
// "is_visible", "is_focused", "print", "reload", "navigate", "eval",
// "set_title", "create", "open_uri", "downloads_folder", for windows whose
// label is `label` (empty: every window).
void fail_operation(const AppHandle& app, std::string operation, std::string label = "");
void set_downloads_folder(const AppHandle& app, std::optional<std::string> folder);
// Whether applications built from now on find another instance running
// (and so hand their launch over and end with status 0).
void set_other_instance_running(bool running);

// --- Observation -------------------------------------------------------------
struct WindowRecord {
  std::string label;
  std::string title;
  std::string url;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  std::optional<std::pair<double, double>> inner_size;
  std::optional<std::pair<double, double>> min_inner_size;
  std::optional<std::pair<double, double>> position;
  std::vector<std::string> init_scripts;
  std::vector<std::string> navigations;  // navigate_webview targets
  std::vector<std::string> evaluated;    // eval_script texts
  int prints = 0;
  int reloads = 0;
};
WindowRecord record(const WebviewWindow& window);
// Every window operation in order, as "operation:label" ("show:main").
std::vector<std::string> operations(const AppHandle& app);
void clear_operations(const AppHandle& app);
std::vector<std::string> opened_uris(const AppHandle& app);
std::optional<int> exit_status(const AppHandle& app);

}  // namespace trellis::headless
