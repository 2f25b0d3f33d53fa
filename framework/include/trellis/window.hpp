// Web-view windows: descriptions, handlers and the operations on them.
// One web view fills each window; a WebviewWindow names both.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trellis/app.hpp"
#include "trellis/result.hpp"
#include "trellis/url.hpp"

namespace trellis {

struct WindowState;

// A handle to a window and its web view. Copies refer to the same window;
// operations on a window that has gone report an error.
class WebviewWindow {
 public:
  WebviewWindow(AppHandle app, std::shared_ptr<WindowState> window)
      : app_(std::move(app)), window_(std::move(window)) {}
  const AppHandle& app() const { return app_; }
  WindowState& state() const { return *window_; }
  const std::shared_ptr<WindowState>& shared_state() const { return window_; }
  const std::string& label() const;

 private:
  AppHandle app_;
  std::shared_ptr<WindowState> window_;
};

// --- Events handed to handlers --------------------------------------------

enum class PageLoadKind { Started, Finished };
struct PageLoadEvent {
  PageLoadKind kind;
  Url url;
};

// The platform's description of how a requested window's web view must be
// created (on WebKitGTK: related to the requesting view). Opaque to apps.
struct WebviewConfiguration {
  std::shared_ptr<void> native;
};

// Where a platform learns the requested geometry only after the window is
// built (WebKitGTK), position and size are absent here and the backend
// fills whatever the window's description leaves unset.
struct WindowFeatures {
  std::optional<std::pair<double, double>> position;  // x, y, logical
  std::optional<std::pair<double, double>> size;      // width, height, logical
  WebviewConfiguration configuration;
};

// The answer to a new-window request: deny, or show the page in a window
// that the handler has built with the request's configuration.
struct NewWindowResponse {
  std::optional<WebviewWindow> window;
  static NewWindowResponse deny() { return {}; }
  static NewWindowResponse use(WebviewWindow w) { return {std::move(w)}; }
};

struct DownloadRequested {
  Url url;
  std::string destination;  // proposed; the handler may replace it
};
struct DownloadFinished {
  Url url;
  std::optional<std::string> path;
  bool success = false;
};
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

enum class WindowEventKind {
  CloseRequested,
  Resized,
  Moved,
  Focused,
  Unfocused,
  ScaleFactorChanged,
  ThemeChanged,
  DragDrop,
  Destroyed,
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  bool close_prevented() const { return prevent_close_; }

 private:
  friend void keep_window_open(WindowEvent& event);
  WindowEventKind kind_;
  bool prevent_close_ = false;
};

// Tells the framework to keep the window open after a close request.
void keep_window_open(WindowEvent& event);

using PageLoadHandler = std::function<void(const WebviewWindow&, const PageLoadEvent&)>;
using NavigationHandler = std::function<bool(const Url&)>;  // true: allow
using NewWindowHandler = std::function<NewWindowResponse(Url, WindowFeatures)>;
using DownloadHandler = std::function<bool(const WebviewWindow&, DownloadEvent&)>;  // true: go on
using DocumentTitleHandler = std::function<void(const WebviewWindow&, std::string)>;
using WindowEventHandler = std::function<void(WindowEvent&)>;

// --- Window descriptions ----------------------------------------------------

struct WindowDescription {
  std::string label;
  Url url;
  std::string title;
  std::optional<std::pair<double, double>> inner_size;
  std::optional<std::pair<double, double>> min_inner_size;
  std::optional<std::pair<double, double>> position;
  WebviewConfiguration configuration;
  std::vector<std::string> init_scripts;
  PageLoadHandler on_page_load;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  std::shared_ptr<DownloadHandler> on_download;
  DocumentTitleHandler on_document_title;
};

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, Url url);
  const AppHandle& app() const { return app_; }
  WindowDescription& description() { return desc_; }
  const WindowDescription& description() const { return desc_; }

 private:
  AppHandle app_;
  WindowDescription desc_;
};

WindowBuilder new_window_builder(const AppHandle& app, std::string label, Url url);
void set_builder_title(WindowBuilder& builder, std::string title);
void set_builder_inner_size(WindowBuilder& builder, double width, double height);
void set_builder_min_inner_size(WindowBuilder& builder, double width, double height);
// Takes over a new-window request's position, size and web-view configuration.
void set_builder_window_features(WindowBuilder& builder, WindowFeatures features);
void set_builder_handler(WindowBuilder& builder, PageLoadHandler handler);
void set_builder_handler(WindowBuilder& builder, NavigationHandler handler);
void set_builder_handler(WindowBuilder& builder, NewWindowHandler handler);
void set_builder_handler(WindowBuilder& builder, std::shared_ptr<DownloadHandler> handler);
void set_builder_handler(WindowBuilder& builder, DocumentTitleHandler handler);
// Runs in the main frame of every page, before the page's own scripts.
void add_init_script(WindowBuilder& builder, std::string script);

// Creates the window and its web view on the main thread. The label must
// be unused.
Result<WebviewWindow> build_webview_window(WindowBuilder builder);

// --- Lookup and operations ---------------------------------------------------
// Safe from any thread. Operations called off the main thread are carried
// out on the main thread, in call order, and report success at hand-over.

std::optional<WebviewWindow> find_webview_window(const AppHandle& app, std::string_view label);
std::vector<WebviewWindow> list_webview_windows(const AppHandle& app);
WebviewWindow window_of_webview(const WebviewWindow& webview);

Status show_window(const WebviewWindow& window);
Status hide_window(const WebviewWindow& window);
Status focus_window(const WebviewWindow& window);
Status unminimize_window(const WebviewWindow& window);
Status set_window_title(const WebviewWindow& window, std::string title);
Result<bool> is_window_visible(const WebviewWindow& window);
Result<bool> is_window_focused(const WebviewWindow& window);
void add_window_event_handler(const WebviewWindow& window, WindowEventHandler handler);

Status print_webview(const WebviewWindow& webview);
Status reload_webview(const WebviewWindow& webview);
Status navigate_webview(const WebviewWindow& webview, const Url& url);
// Runs a script in the current page without waiting for its result.
Status eval_script(const WebviewWindow& webview, std::string script);

}  // namespace trellis
