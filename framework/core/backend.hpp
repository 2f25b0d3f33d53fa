// The platform backend behind the public API. Exactly one backend is linked
// into a program (GTK or headless); `make_backend` comes from it. The API
// checks arguments and threads once, then calls the backend.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/message_dialog_request.hpp"
#include "trellis/app.hpp"
#include "trellis/menu.hpp"
#include "trellis/window.hpp"

namespace trellis {

// Arguments and working directory of a later launch of the application.
struct SecondLaunch {
  std::vector<std::string> arguments;
  std::string working_directory;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Application lifecycle ------------------------------------------------
  virtual Status initialize(AppState& app) = 0;
  // Hands this launch to the running instance when there is one (false);
  // otherwise this process is to become it (true). Needs no display.
  virtual Result<bool> acquire_primary_instance(AppState& app, const SecondLaunch& launch) = 0;
  // Once the extensions are initialised: opens the display, which only the
  // instance that stays needs, and takes up the primary instance that
  // acquire_primary_instance found free. False when a launch started
  // alongside became the running instance first and this one was handed
  // to it instead.
  virtual Result<bool> open_display(AppState& app) = 0;
  // Runs the loop on the calling thread; `on_ready` runs once when the loop
  // is ready, then `on_event` for each run event. Returns the exit status.
  virtual int run(AppState& app, std::function<void()> on_ready, std::function<void(RunEvent)> on_event) = 0;
  virtual void quit(int status) = 0;
  virtual bool on_main_thread() const = 0;
  virtual void post_to_main(std::function<void()> task) = 0;
  // The process's launch arguments (argv without the program name).
  virtual std::vector<std::string> launch_arguments() const = 0;
  virtual std::string executable_path() const = 0;

  // Windows ----------------------------------------------------------------
  virtual Status create_window(WindowState& window, const WebviewWindow& handle) = 0;
  virtual Status show(WindowState& w) = 0;
  virtual Status hide(WindowState& w) = 0;
  virtual Status focus(WindowState& w) = 0;
  virtual Status unminimize(WindowState& w) = 0;
  virtual Status set_title(WindowState& w, const std::string& title) = 0;
  virtual Result<bool> is_visible(WindowState& w) = 0;
  virtual Result<bool> is_focused(WindowState& w) = 0;
  virtual Status print(WindowState& w) = 0;
  virtual Status reload(WindowState& w) = 0;
  virtual Status navigate(WindowState& w, const std::string& url) = 0;
  virtual Status eval(WindowState& w, const std::string& script) = 0;

  // Menus (main thread) ------------------------------------------------------
  // Creates the native objects of an item, a submenu or the menu bar.
  virtual Status create_menu_node(MenuNode& node) = 0;
  // `submenu` ends with the live list of the application's open windows.
  virtual Status set_windows_menu(const AppHandle& app, const MenuNode& submenu) = 0;
  // Installs `menu` in every window, replacing the menu installed before.
  virtual Status set_app_menu(const AppHandle& app, const MenuNode& menu) = 0;

  // Desktop ------------------------------------------------------------------
  virtual Status open_uri(const std::string& uri) = 0;
  virtual Result<std::string> downloads_folder() = 0;
  // Makes this application the desktop's handler for URLs of `schemes`.
  virtual Status register_url_schemes(AppState& app, const std::vector<std::string>& schemes) = 0;

  // Message dialogs ----------------------------------------------------------
  // On the main thread: shows a free-standing dialog without waiting for
  // it; `on_response` runs later on the main thread, at most once.
  virtual void show_message_dialog(const MessageDialogRequest& request,
                                   MessageDialogResponse on_response) = 0;

  // Restart ------------------------------------------------------------------
  // After the loop has ended: gives up being the running instance, so that
  // a process started next becomes it instead of handing itself over.
  virtual void release_primary_instance() = 0;
};

std::unique_ptr<Backend> make_backend();

}  // namespace trellis
