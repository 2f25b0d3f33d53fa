// The headless backend's test surface: start an application without a
// screen, inject what a platform would deliver, and read what happened.
// Only programs linked with the headless backend may call these.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/app.hpp"
#include "trellis/dialog.hpp"
#include "trellis/menu.hpp"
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
// Releases windows, listeners and handlers, so nothing outlives the test.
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
// Starts a download as a web view of `window` would, with the destination
// the platform proposes: the window's handler is asked and an existing file
// is never overwritten. Returns the path the download would be written to,
// or an error when it is cancelled.
Result<std::string> start_download(const WebviewWindow& window, const Url& url, std::string proposed);
void deliver_page_load(const WebviewWindow& window, PageLoadKind kind, const Url& url);
void deliver_title(const WebviewWindow& window, std::string title);
// Delivers a window event; a close request that no handler prevented
// destroys the window. Returns whether the window still exists.
bool deliver_window_event(const WebviewWindow& window, WindowEventKind kind);
void set_minimized(const WebviewWindow& window, bool minimized);
void set_focused(const WebviewWindow& window, bool focused);
// Delivers a menu event for the item with identifier `id`, as choosing the
// item (or its accelerator) would.
void activate_menu_item(const AppHandle& app, std::string id);
// Posts `raw_message` (the JSON text a page sent) to the command bridge as
// the window's current page, and returns the bridge's answer: a value, or
// the error the page's promise would be rejected with.
Result<nlohmann::json> invoke_command(const WebviewWindow& window, std::string_view raw_message);

// Makes an operation fail: "show", "hide", "focus", "unminimize",
// "is_visible", "is_focused", "print", "reload", "navigate", "eval",
// "set_title", "create", "open_uri", "downloads_folder", for windows whose
// label is `label` (empty: every window). Menu operations, keyed by what
// they make: "menu_item_new" (an item's identifier, or a predefined kind's
// name such as "about" or "separator"), "submenu_new" (the title),
// "menu_bar_new", "set_windows_menu" (the title), "set_app_menu".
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
// Menu operations in order ("menu_item_new:print", "submenu_new:文件",
// "menu_bar_new:", "set_windows_menu:窗口", "set_app_menu:").
std::vector<std::string> menu_operations(const AppHandle& app);
// The installed application menu and windows menu, if any.
std::optional<Menu> installed_app_menu(const AppHandle& app);
std::optional<Submenu> installed_windows_menu(const AppHandle& app);
// The URL schemes that the application registered with the desktop.
std::vector<std::string> registered_url_schemes(const AppHandle& app);
std::optional<int> exit_status(const AppHandle& app);

// --- Message dialogs and restart ---------------------------------------------
struct DialogRecord {
  std::string title;
  std::string message;
  MessageDialogKind kind = MessageDialogKind::Info;
  std::vector<std::string> buttons;  // in order; the first is the default
  bool answered = false;
};
// Every dialog shown so far, in the order the main thread created them.
std::vector<DialogRecord> dialogs(const AppHandle& app);
// Presses the button labelled `button` of dialog `index` (main thread).
Status answer_dialog(const AppHandle& app, std::size_t index, const std::string& button);
// Closes dialog `index` without pressing a button (main thread).
Status dismiss_dialog(const AppHandle& app, std::size_t index);
// Whether restart_app was called.
bool restart_requested(const AppHandle& app);
// The path the application takes for its running executable (a test binary
// is not installed anywhere), as if it had been started from there.
void set_executable_path(const AppHandle& app, std::string path);

}  // namespace trellis::headless
