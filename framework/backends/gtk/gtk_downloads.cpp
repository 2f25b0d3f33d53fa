// Downloads of the GTK backend: WebKit's network session reports each one;
// the framework proposes Downloads/<suggested name>, lets the web view's
// window handler decide, never overwrites a file, and reports the end.
#include <filesystem>
#include <set>

#include "backends/gtk/gtk_backend.hpp"
#include "core/downloads.hpp"

namespace trellis::gtk {
namespace {

// Destinations of downloads in progress. WebKit creates the file only after
// the destination is set, so two downloads of one name must not both pick
// it. Main thread only.
std::set<std::string>& reserved_destinations() {
  static std::set<std::string> reserved;
  return reserved;
}

// WebKit writes into NAME.wkdownload and renames it at the end, so a
// leftover of that name makes NAME unusable too.
bool is_taken(const std::string& path) {
  if (reserved_destinations().count(path)) return true;
  for (const std::string& candidate : {path, path + ".wkdownload"}) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return true;
  }
  return false;
}

// One download's state; lives as long as the WebKitDownload object.
struct DownloadState {
  GtkBackend* backend = nullptr;
  std::weak_ptr<AppState> app;
  std::weak_ptr<WindowState> window;
  std::string url;
  std::string reserved;
  bool failed = false;

  ~DownloadState() { release(); }
  void release() {
    if (!reserved.empty()) reserved_destinations().erase(reserved);
    reserved.clear();
  }
  std::optional<WebviewWindow> handle() const {
    auto a = app.lock();
    auto w = window.lock();
    if (!a || !w || w->destroyed) return std::nullopt;
    return WebviewWindow(AppHandle(std::move(a)), std::move(w));
  }
  Url parsed_url() const {
    auto parsed = Url::parse(url);
    return parsed ? std::move(*parsed) : *Url::parse("about:blank");
  }
};

std::string proposed_destination(GtkBackend& backend, const char* suggested) {
  auto folder = backend.downloads_folder();
  std::filesystem::path dir = folder ? std::filesystem::path(*folder) : std::filesystem::path(g_get_home_dir());
  return (dir / download_file_name(suggested ? suggested : "")).string();
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  auto destination = decide_download_destination(state->handle(), state->parsed_url(),
                                                 proposed_destination(*state->backend, suggested), is_taken);
  if (!destination) {
    webkit_download_cancel(download);
    return TRUE;
  }
  state->reserved = *destination;
  reserved_destinations().insert(*destination);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadState*>(data)->failed = true; }

void on_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  std::optional<std::string> path;
  if (const char* dest = webkit_download_get_destination(download); dest && !state->failed) path = dest;
  state->release();
  report_download_finished(state->handle(), state->parsed_url(), std::move(path), !state->failed);
}

// What the session's signal needs: the backend and the application.
struct Watcher {
  GtkBackend* backend = nullptr;
  std::weak_ptr<AppState> app;
};

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  auto* state = new DownloadState;
  state->backend = watcher->backend;
  state->app = watcher->app;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    if (auto w = watcher->backend->window_for_view(view)) state->window = w;
  }
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    const char* uri = webkit_uri_request_get_uri(request);
    state->url = uri ? uri : "";
  }
  g_object_set_data_full(G_OBJECT(download), "trellis-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void watch_downloads(GtkBackend& backend, const AppHandle& app) {
  // One network session serves every web view of the process.
  static Watcher* watcher = nullptr;
  if (watcher) return;
  watcher = new Watcher{&backend, app.shared_state()};
  g_signal_connect_data(backend.network_session(), "download-started", G_CALLBACK(on_download_started),
                        watcher, [](gpointer p, GClosure*) { delete static_cast<Watcher*>(p); }, GConnectFlags{});
}

}  // namespace trellis::gtk
