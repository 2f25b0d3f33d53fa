// Web-view signals of the GTK backend, delivered to the window's handlers:
// navigation policy, page-opened windows, page loads and document titles;
// and what the view cannot display, which is downloaded.
#include "backends/gtk/gtk_backend.hpp"
#include "core/main_thread_release.hpp"

namespace trellis::gtk {
namespace {

struct ViewBinding {
  GtkBackend* backend;
  std::weak_ptr<WindowState> window;
  std::weak_ptr<AppState> app;
};

void free_view_binding(gpointer data, GClosure*) { delete static_cast<ViewBinding*>(data); }

std::optional<WebviewWindow> handle_of(ViewBinding* b) {
  auto w = b->window.lock();
  auto app = b->app.lock();
  if (!w || !app || w->destroyed) return std::nullopt;
  return WebviewWindow(AppHandle(std::move(app)), w);
}

// WebKit would drop a response it cannot display without a word; a browser
// saves it. A response without content has nothing to save.
gboolean decide_response(WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_mime_type_supported(decision)) return FALSE;
  const guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision));
  if (status == 204 || status == 205) return FALSE;
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* b = static_cast<ViewBinding*>(data);
  auto window = handle_of(b);
  if (!window) return FALSE;
  const auto& handler = window->state().description.on_navigation;
  if (!handler) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = Url::parse(uri ? uri : "");
  // Nothing loads that the handler has not seen as a URL.
  if (url && handler(*url)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* b = static_cast<ViewBinding*>(data);
  auto window = handle_of(b);
  if (!window) return nullptr;
  const auto& handler = window->state().description.on_new_window;
  if (!handler) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = Url::parse(uri ? uri : "");
  if (!url) return nullptr;
  WindowFeatures features;
  // Kept in the new window's description, which may be let go on a worker.
  features.configuration.native = release_on_main_thread(*b->backend, g_object_ref(view),
                                                         [](void* p) { g_object_unref(static_cast<GObject*>(p)); });
  NewWindowResponse response = handler(std::move(*url), std::move(features));
  if (!response.window) return nullptr;
  auto* n = native(response.window->state());
  if (!n || !n->view) return nullptr;
  // WebKit never releases the reference returned here: a GTK program
  // returns a new view's floating reference, which the view's window takes
  // over. Ours sits in its window already, so none is added; one added here
  // would keep the view, and its page, alive after the window has gone.
  return GTK_WIDGET(n->view.get());
}

// The failures for which WebKit shows no error page of its own.
bool shows_error_page(const GError* error) {
  return !(g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD));
}

// WebKit refuses to follow a top-level load's redirect to a data: URL, as
// it refuses a page's own navigation there, but then shows its error page
// under that URL, and a reload would load the data: URL itself without
// asking the navigation handler. No error page is shown under a data: URL.
bool failed_on_the_way_to_data(const char* failing_uri) {
  auto url = Url::parse(failing_uri ? failing_uri : "");
  return url && url->scheme() == "data";
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data) {
  const bool refused_data = failed_on_the_way_to_data(failing_uri);
  if (auto window = handle_of(static_cast<ViewBinding*>(data))) {
    if (auto* n = native(window->state())) {
      n->page_load.failed(!refused_data && shows_error_page(error));
      // The redirecting response may already have replaced the page, with
      // nothing of its own to show: the window goes back to the page it
      // showed before, if there was one.
      if (refused_data && n->page_load.committed() && webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
      }
    }
  }
  return refused_data ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  PageLoadTracker::Step step;
  switch (load_event) {
    case WEBKIT_LOAD_STARTED: step = PageLoadTracker::Step::Started; break;
    case WEBKIT_LOAD_COMMITTED: step = PageLoadTracker::Step::Committed; break;
    case WEBKIT_LOAD_FINISHED: step = PageLoadTracker::Step::Finished; break;
    default: return;
  }
  auto* b = static_cast<ViewBinding*>(data);
  auto window = handle_of(b);
  if (!window) return;
  auto* n = native(window->state());
  if (!n) return;
  auto kind = n->page_load.step(step);
  if (!kind) return;
  const auto& handler = window->state().description.on_page_load;
  if (!handler) return;
  const char* uri = webkit_web_view_get_uri(view);
  auto url = Url::parse(uri ? uri : "about:blank");
  if (!url) return;
  handler(*window, PageLoadEvent{*kind, std::move(*url)});
}

void on_title_changed(GObject* obj, GParamSpec*, gpointer data) {
  auto* b = static_cast<ViewBinding*>(data);
  auto window = handle_of(b);
  if (!window) return;
  const auto& handler = window->state().description.on_document_title;
  if (!handler) return;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(obj));
  handler(*window, title ? title : "");
}

template <class F>
void connect(GtkBackend& backend, WebKitWebView* view, const char* signal, F callback, const WebviewWindow& handle) {
  g_signal_connect_data(view, signal, G_CALLBACK(callback), new ViewBinding{&backend, handle.shared_state(), handle.app().shared_state()},
                        free_view_binding, GConnectFlags{});
}

}  // namespace

void connect_webview_signals(GtkBackend& backend, WindowState& window, const WebviewWindow& handle) {
  WebKitWebView* view = native(window)->view.get();
  connect(backend, view, "decide-policy", on_decide_policy, handle);
  connect(backend, view, "create", on_create, handle);
  connect(backend, view, "load-failed", on_load_failed, handle);
  connect(backend, view, "load-changed", on_load_changed, handle);
  connect(backend, view, "notify::title", on_title_changed, handle);
}

}  // namespace trellis::gtk
