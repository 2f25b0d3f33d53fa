// The end of a window: once its native window is gone, the window leaves
// the application and lets go of everything it holds, even while handles
// to it remain. Handlers may capture anything, their own window's handle
// included, so keeping them would keep the window and its web view alive
// for the rest of the process.
#include "core/app_state.hpp"

namespace trellis {

void release_held(WindowState& w) {
  auto& d = w.description;
  d.on_page_load = nullptr;
  d.on_navigation = nullptr;
  d.on_new_window = nullptr;
  d.on_download = nullptr;
  d.on_document_title = nullptr;
  d.configuration = {};  // the requesting page's web view
  w.event_handlers.clear();
  w.native.reset();
}

void window_destroyed(AppState& app, const std::shared_ptr<WindowState>& window) {
  if (window->destroyed.exchange(true)) return;
  app.remove_window(*window);
  WindowEvent event(WindowEventKind::Destroyed);
  auto handlers = window->event_handlers;
  for (auto& h : handlers) (*h)(event);
  // The destruction may come from inside one of the window's own handlers
  // further up the stack: release nothing under it.
  app.backend->post_to_main([window] { release_held(*window); });
}

}  // namespace trellis
