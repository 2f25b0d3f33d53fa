// The shared state behind App and AppHandle, and behind each window handle.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.hpp"
#include "trellis/app.hpp"
#include "trellis/events.hpp"
#include "trellis/window.hpp"

namespace trellis {

struct WindowState {
  std::string label;
  WindowDescription description;
  std::vector<std::shared_ptr<WindowEventHandler>> event_handlers;  // main thread only
  std::atomic<bool> destroyed{false};
  // Backend's native objects.
  std::shared_ptr<void> native;
};

struct AppState {
  std::unique_ptr<Backend> backend;
  AppContext context;
  std::vector<std::unique_ptr<Extension>> extensions;
  SetupCallback setup;

  std::mutex windows_mutex;
  std::vector<std::shared_ptr<WindowState>> windows;  // creation order

  std::mutex listeners_mutex;
  std::map<EventId, std::pair<std::string, std::shared_ptr<EventListener>>> listeners;
  EventId next_listener = 1;

  // Called by the backend when a later launch reaches this instance.
  std::mutex second_launch_mutex;
  std::vector<std::function<void(const SecondLaunch&)>> second_launch_observers;
  std::vector<std::function<void()>> before_exit;  // e.g. release instance ownership

  // The installed application menu and windows menu (main thread only) and
  // the menu-event handlers.
  std::optional<Menu> app_menu;
  std::optional<Submenu> windows_menu;
  std::mutex menu_handlers_mutex;
  std::vector<std::shared_ptr<MenuEventHandler>> menu_handlers;

  // The executable's path as it was at start-up: an update may since have
  // moved the running file away and put the new version at this path.
  std::string executable_at_start;
  std::atomic<bool> restart_requested{false};
  // The application's own URL schemes (lower case), set when the deep-link
  // extension is initialised: links of them are launch arguments that a
  // restart does not pass on.
  std::vector<std::string> url_schemes;

  std::shared_ptr<WindowState> find_window(std::string_view label);
  void remove_window(const WindowState& window);
  void notify_second_launch(const SecondLaunch& launch);
};

// Main thread, when a window's native window has gone: the window leaves
// the list, its event handlers hear Destroyed, and right after the current
// event it lets go of its handlers and native objects.
void window_destroyed(AppState& app, const std::shared_ptr<WindowState>& window);
// Lets go of what a window that is gone holds: its handlers (which may hold
// anything, its own handle included), the web view it was opened for, and
// its native window. What describes it (label, URL, title) stays.
void release_held(WindowState& window);

}  // namespace trellis
