// Windows of the GTK backend: a GtkApplicationWindow holding one
// WebKitWebView, and the window operations.
#include "backends/gtk/gtk_backend.hpp"
#include "backends/gtk/gtk_command_bridge.hpp"
#include "core/main_thread_release.hpp"

namespace trellis::gtk {
namespace {

// What a signal handler needs to find its window again; freed with the
// signal connection.
struct Binding {
  GtkBackend* backend;
  std::weak_ptr<WindowState> window;
};

void free_binding(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }

void deliver(WindowState& w, WindowEvent& event) {
  auto handlers = w.event_handlers;  // a handler may add another
  for (auto& h : handlers) (*h)(event);
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  auto w = b->window.lock();
  if (!w || w->destroyed) return FALSE;
  WindowEvent event(WindowEventKind::CloseRequested);
  deliver(*w, event);
  return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  if (auto w = b->window.lock()) window_destroyed(*b->backend->state(), w);
}

void on_active_changed(GObject* obj, GParamSpec*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  auto w = b->window.lock();
  if (!w || w->destroyed) return;
  WindowEvent event(gtk_window_is_active(GTK_WINDOW(obj)) ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  deliver(*w, event);
}

GtkWidget* new_web_view(const WindowDescription& d, WebKitNetworkSession* session) {
  auto ucm = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const auto& source : d.init_scripts) {
    GlibPtr<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());
  }
  if (d.configuration.native) {
    // A page's own window request: the new view must be related to the
    // requesting one so that WebKit can hand the page over to it (it shares
    // that view's network session).
    auto* related = static_cast<WebKitWebView*>(d.configuration.native.get());
    return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm.get(),
                                   nullptr));
  }
  return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", ucm.get(),
                                 nullptr));
}

}  // namespace

Status GtkBackend::create_window(WindowState& w, const WebviewWindow& handle) {
  const auto& d = w.description;
  // A handle let go last on a worker must not finalise GTK or WebKit objects there.
  auto nw = release_on_main_thread(*this, new NativeWindow);
  nw->view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(new_web_view(d, network_session())));
  if (!nw->view) return fail("cannot create the web view");
  install_command_bridge(nw->view.get(), handle);
  GtkWindow* win = GTK_WINDOW(gtk_application_window_new(application()));
  nw->window.reset(win);
  gtk_window_set_title(win, d.title.c_str());
  if (d.inner_size) {
    gtk_window_set_default_size(win, static_cast<int>(d.inner_size->first), static_cast<int>(d.inner_size->second));
  }
  if (d.min_inner_size) {
    // On the window, like the default size: both measure the inner area,
    // menu bar included.
    gtk_widget_set_size_request(GTK_WIDGET(win), static_cast<int>(d.min_inner_size->first),
                                static_cast<int>(d.min_inner_size->second));
  }
  gtk_window_set_child(win, GTK_WIDGET(nw->view.get()));
  w.native = nw;
  watch_native_lifetime(w.label, win, nw->view.get());

  g_signal_connect_data(win, "close-request", G_CALLBACK(on_close_request), new Binding{this, handle.shared_state()},
                        free_binding, GConnectFlags{});
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_destroy), new Binding{this, handle.shared_state()},
                        free_binding, GConnectFlags{});
  g_signal_connect_data(win, "notify::is-active", G_CALLBACK(on_active_changed),
                        new Binding{this, handle.shared_state()}, free_binding, GConnectFlags{});
  connect_webview_signals(*this, w, handle);
  watch_downloads(*this, handle.app());
  if (d.configuration.native) follow_requested_geometry(w, handle);

  // A view made for a page's window request receives its page from WebKit.
  if (!d.configuration.native) webkit_web_view_load_uri(nw->view.get(), d.url.href().c_str());
  gtk_window_present(win);
  return {};
}

namespace {
Result<NativeWindow*> live(WindowState& w) {
  auto* n = native(w);
  if (w.destroyed || !n || !n->window) return fail("window \"" + w.label + "\" no longer exists");
  return n;
}
}  // namespace

Status GtkBackend::show(WindowState& w) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  gtk_widget_set_visible(GTK_WIDGET((*n)->window.get()), TRUE);
  return {};
}

Status GtkBackend::hide(WindowState& w) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  gtk_widget_set_visible(GTK_WIDGET((*n)->window.get()), FALSE);
  return {};
}

Status GtkBackend::focus(WindowState& w) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  gtk_window_present((*n)->window.get());
  gtk_widget_grab_focus(GTK_WIDGET((*n)->view.get()));
  return {};
}

Status GtkBackend::unminimize(WindowState& w) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  gtk_window_unminimize((*n)->window.get());
  return {};
}

Status GtkBackend::set_title(WindowState& w, const std::string& title) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  gtk_window_set_title((*n)->window.get(), title.c_str());
  return {};
}

Result<bool> GtkBackend::is_visible(WindowState& w) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  GtkWidget* widget = GTK_WIDGET((*n)->window.get());
  if (!gtk_widget_get_visible(widget)) return false;
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget)); surface && GDK_IS_TOPLEVEL(surface)) {
    if (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) return false;
  }
  return true;
}

Result<bool> GtkBackend::is_focused(WindowState& w) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  return static_cast<bool>(gtk_window_is_active((*n)->window.get()));
}

Status GtkBackend::print(WindowState& w) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  // One dialog per window: requests while it is open are dropped, however
  // many a page makes.
  if (*(*n)->printing) return {};
  *(*n)->printing = true;
  // The print dialog runs its own loop; open it from an idle callback so it
  // never runs inside a web-view signal that asked for it.
  struct Job {
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<GtkWindow> window;
    std::shared_ptr<bool> printing;
  };
  auto* job = new Job{(*n)->view, GObjectPtr<GtkWindow>::retain((*n)->window.get()), (*n)->printing};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        auto op = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(j->view.get()));
        webkit_print_operation_run_dialog(op.get(), j->window.get());
        return G_SOURCE_REMOVE;
      },
      job,
      [](gpointer data) {
        auto* j = static_cast<Job*>(data);
        *j->printing = false;
        delete j;
      });
  return {};
}

Status GtkBackend::reload(WindowState& w) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  webkit_web_view_reload((*n)->view.get());
  return {};
}

Status GtkBackend::navigate(WindowState& w, const std::string& url) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  webkit_web_view_load_uri((*n)->view.get(), url.c_str());
  return {};
}

Status GtkBackend::eval(WindowState& w, const std::string& script) {
  auto n = live(w);
  if (!n) return Unexpected<Error>{n.error()};
  webkit_web_view_evaluate_javascript((*n)->view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace trellis::gtk
