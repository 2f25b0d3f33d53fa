// The GTK 4 + WebKitGTK 6.0 backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "trellis_glib/gobject_ptr.hpp"
#include "backends/gtk/page_load_tracker.hpp"
#include "core/app_state.hpp"
#include "core/message_dialog_request.hpp"

namespace trellis::gtk {

// The native objects of one window.
struct NativeWindow {
  // GTK owns its windows and lets one go when it closes; a reference held
  // here would keep a closed window from ever being destroyed.
  GObjectWeakPtr<GtkWindow> window;
  GObjectPtr<WebKitWebView> view;
  bool has_handlers = false;
  PageLoadTracker page_load;
  // Set while the window's print dialog is open (or about to open); a
  // further request then is dropped. Shared with the dialog's job, which
  // may outlive the window.
  std::shared_ptr<bool> printing = std::make_shared<bool>(false);
};

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override;
  Status initialize(AppState& app) override;
  Result<bool> acquire_primary_instance(AppState& app, const SecondLaunch& launch) override;
  Result<bool> open_display(AppState& app) override;
  int run(AppState& app, std::function<void()> on_ready, std::function<void(RunEvent)> on_event) override;
  void quit(int status) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void post_to_main(std::function<void()> task) override;
  std::vector<std::string> launch_arguments() const override;
  std::string executable_path() const override;

  Status create_window(WindowState& window, const WebviewWindow& handle) override;
  Status show(WindowState& w) override;
  Status hide(WindowState& w) override;
  Status focus(WindowState& w) override;
  Status unminimize(WindowState& w) override;
  Status set_title(WindowState& w, const std::string& title) override;
  Result<bool> is_visible(WindowState& w) override;
  Result<bool> is_focused(WindowState& w) override;
  Status print(WindowState& w) override;
  Status reload(WindowState& w) override;
  Status navigate(WindowState& w, const std::string& url) override;
  Status eval(WindowState& w, const std::string& script) override;
  Status create_menu_node(MenuNode& node) override;
  Status set_windows_menu(const AppHandle& app, const MenuNode& submenu) override;
  Status set_app_menu(const AppHandle& app, const MenuNode& menu) override;
  Status open_uri(const std::string& uri) override;
  Result<std::string> downloads_folder() override;
  void show_message_dialog(const MessageDialogRequest& request,
                           MessageDialogResponse on_response) override;
  void release_primary_instance() override;
  Status register_url_schemes(AppState& app, const std::vector<std::string>& schemes) override;

  GtkApplication* application() const { return app_.get(); }
  AppState* state() const { return state_; }
  // The window whose web view is `view`, if it is one of ours.
  std::shared_ptr<WindowState> window_for_view(WebKitWebView* view) const;
  // The session of every web view and download; made on first use, on the
  // main thread.
  WebKitNetworkSession* network_session();

  std::function<void()> on_ready;
  std::function<void(RunEvent)> on_event;
  bool ready = false;
  // The application menu's state (gtk_menu.hpp).
  std::shared_ptr<struct MenuController> menus;

 private:
  std::thread::id main_thread_;
  GObjectPtr<GtkApplication> app_;
  AppState* state_ = nullptr;
  GObjectPtr<WebKitNetworkSession> session_;
  int exit_status_ = 0;
  // This launch, kept by the single-instance hand-off for the registration
  // that follows the display.
  std::optional<SecondLaunch> pending_launch_;
};

NativeWindow* native(WindowState& w);
// Makes the application's default icon the icon of every window without
// an icon name of its own; called once, before the first window.
void install_default_window_icon(const AppState& app);
// Makes the application identifier the X11 class of every window.
void set_window_class(const AppState& app);
// The icon's pixels as a texture; none when the icon is empty or malformed.
GObjectPtr<GdkTexture> icon_texture(const Icon& icon);
// Wires the web view's signals to the window's handlers.
void connect_webview_signals(GtkBackend& backend, WindowState& window, const WebviewWindow& handle);
// Starts reporting the downloads of every web view; once per process.
void watch_downloads(GtkBackend& backend, const AppHandle& app);
// Applies the geometry that the page asked for to a window opened for it.
void follow_requested_geometry(WindowState& window, const WebviewWindow& handle);
// Serves the embedded pages under the application's scheme; once, before
// the first web view.
void serve_app_scheme(AppState& app);
// Initialises GTK on a display, or says why no display can be opened.
Status open_default_display();
// Called once for each window made; does nothing outside the GUI test build.
void watch_native_lifetime(const std::string& label, GtkWindow* window, WebKitWebView* view);

}  // namespace trellis::gtk
