// Window descriptions, lookup and operations. Every operation checks that
// the window still exists, then runs on the main thread: at once there,
// queued from anywhere else.
#include "core/app_state.hpp"
#include "core/prototype_freeze.hpp"
#include "trellis/window.hpp"

namespace trellis {

const std::string& WebviewWindow::label() const { return window_->label; }

void keep_window_open(WindowEvent& event) { event.prevent_close_ = true; }

// Label and URL are set; every other field of the description starts value-initialised, so options
// no setter touches stay empty.
WindowBuilder::WindowBuilder(AppHandle app, std::string label, Url url)
    : app_(std::move(app)), desc_{std::move(label), std::move(url), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}} {}

WindowBuilder new_window_builder(const AppHandle& app, std::string label, Url url) {
  return WindowBuilder(app, std::move(label), std::move(url));
}

void set_builder_title(WindowBuilder& b, std::string title) { b.description().title = std::move(title); }
void set_builder_inner_size(WindowBuilder& b, double w, double h) { b.description().inner_size = {w, h}; }
void set_builder_min_inner_size(WindowBuilder& b, double w, double h) { b.description().min_inner_size = {w, h}; }
// Position and size replace earlier values only when the features carry them, but the
// configuration is always replaced by the features' own.
void set_builder_window_features(WindowBuilder& b, WindowFeatures features) {
  auto& d = b.description();
  if (features.position) d.position = features.position;
  if (features.size) d.inner_size = features.size;
  d.configuration = std::move(features.configuration);
}
// Each overload replaces the handler of its kind, so a window has at most one of each; init
// scripts instead accumulate in the order added.
void set_builder_handler(WindowBuilder& b, PageLoadHandler h) { b.description().on_page_load = std::move(h); }
void set_builder_handler(WindowBuilder& b, NavigationHandler h) { b.description().on_navigation = std::move(h); }
void set_builder_handler(WindowBuilder& b, NewWindowHandler h) { b.description().on_new_window = std::move(h); }
void set_builder_handler(WindowBuilder& b, std::shared_ptr<DownloadHandler> h) { b.description().on_download = std::move(h); }
void set_builder_handler(WindowBuilder& b, DocumentTitleHandler h) { b.description().on_document_title = std::move(h); }
void add_init_script(WindowBuilder& b, std::string script) { b.description().init_scripts.push_back(std::move(script)); }

// All checks run before anything is created, and the window joins the application only after the
// backend has created it, so a failed build leaves nothing that lookup or listing could return.
Result<WebviewWindow> build_webview_window(WindowBuilder builder) {
  AppHandle app = builder.app();
  auto& state = app.state();
  if (!state.backend->on_main_thread()) return fail("windows can only be built on the main thread");
  // A second build with a label find_window already knows fails before any window state is made.
  if (state.find_window(builder.description().label)) {
    return fail("a window with the label \"" + builder.description().label + "\" already exists");
  }
  auto window = std::make_shared<WindowState>();
  window->label = builder.description().label;
  window->description = std::move(builder.description());
  if (state.context.config.security.freeze_prototype) {
    auto& scripts = window->description.init_scripts;
    // Put ahead of every script the builder added.
    scripts.insert(scripts.begin(), std::string(kFreezePrototypeScript));
  }
  WebviewWindow handle(app, window);
  // The state and handle exist before creation so the backend receives both; on failure they are
  // simply dropped, never registered.
  if (auto st = state.backend->create_window(*window, handle); !st) return Unexpected<Error>{st.error()};
  {
    // windows_mutex guards the list, which list_webview_windows reads from any thread.
    std::lock_guard lock(state.windows_mutex);
    state.windows.push_back(window);
  }
  return handle;
}

std::optional<WebviewWindow> find_webview_window(const AppHandle& app, std::string_view label) {
  auto w = app.state().find_window(label);
  if (!w) return std::nullopt;
  return WebviewWindow(app, std::move(w));
}

std::vector<WebviewWindow> list_webview_windows(const AppHandle& app) {
  std::vector<WebviewWindow> out;
  std::lock_guard lock(app.state().windows_mutex);
  for (auto& w : app.state().windows) {
    // Windows marked destroyed are skipped even while still in the list.
    if (!w->destroyed) out.emplace_back(app, w);
  }
  return out;
}

WebviewWindow window_of_webview(const WebviewWindow& webview) { return webview; }

namespace {

// Runs `op` against the window on the main thread; off the main thread the
// request is queued and reported as handed over.
template <class Op>
Status on_main(const WebviewWindow& window, Op op) {
  if (window.state().destroyed) return fail("window \"" + window.label() + "\" no longer exists");
  auto& backend = *window.app().state().backend;
  if (backend.on_main_thread()) return op(backend, window.state());
  // The queued task holds the window's and the application's state by shared pointer, so both
  // outlive the queue; it re-checks `destroyed` because the window may end before the task runs.
  // Its status is discarded, so a caller off the main thread gets success even when the backend
  // later fails.
  auto keep = window.shared_state();
  auto app = window.app().shared_state();
  backend.post_to_main([keep, app, op]() mutable {
    if (!keep->destroyed) (void)op(*app->backend, *keep);
  });
  return {};
}

template <class Query>
Result<bool> query_on_main(const WebviewWindow& window, Query q) {
  if (window.state().destroyed) return fail("window \"" + window.label() + "\" no longer exists");
  auto& backend = *window.app().state().backend;
  // A query needs its answer now, so it is never queued: off the main thread it fails instead.
  if (!backend.on_main_thread()) return fail("window state can only be read on the main thread");
  return q(backend, window.state());
}

}  // namespace

Status show_window(const WebviewWindow& w) { return on_main(w, [](Backend& b, WindowState& s) { return b.show(s); }); }
Status hide_window(const WebviewWindow& w) { return on_main(w, [](Backend& b, WindowState& s) { return b.hide(s); }); }
Status focus_window(const WebviewWindow& w) { return on_main(w, [](Backend& b, WindowState& s) { return b.focus(s); }); }
Status unminimize_window(const WebviewWindow& w) {
  return on_main(w, [](Backend& b, WindowState& s) { return b.unminimize(s); });
}
Status set_window_title(const WebviewWindow& w, std::string title) {
  // The title moves into the operation, which a queued call carries until the main thread runs it.
  return on_main(w, [title = std::move(title)](Backend& b, WindowState& s) { return b.set_title(s, title); });
}
Result<bool> is_window_visible(const WebviewWindow& w) {
  return query_on_main(w, [](Backend& b, WindowState& s) { return b.is_visible(s); });
}
Result<bool> is_window_focused(const WebviewWindow& w) {
  return query_on_main(w, [](Backend& b, WindowState& s) { return b.is_focused(s); });
}
void add_window_event_handler(const WebviewWindow& w, WindowEventHandler handler) {
  // Off the main thread the handler is added only when the queued task runs, and a window
  // destroyed meanwhile never gets it; the status is discarded either way.
  auto h = std::make_shared<WindowEventHandler>(std::move(handler));
  (void)on_main(w, [h](Backend&, WindowState& s) {
    s.event_handlers.push_back(h);
    return Status{};
  });
}
Status print_webview(const WebviewWindow& w) { return on_main(w, [](Backend& b, WindowState& s) { return b.print(s); }); }
Status reload_webview(const WebviewWindow& w) { return on_main(w, [](Backend& b, WindowState& s) { return b.reload(s); }); }
Status navigate_webview(const WebviewWindow& w, const Url& url) {
  // Only the URL's text is captured, so a queued navigation does not depend on `url` outliving the
  // call.
  return on_main(w, [href = url.href()](Backend& b, WindowState& s) { return b.navigate(s, href); });
}
Status eval_script(const WebviewWindow& w, std::string script) {
  return on_main(w, [script = std::move(script)](Backend& b, WindowState& s) { return b.eval(s, script); });
}

}  // namespace trellis
