// Re-open and second launch.
#include "lifecycle.hpp"

#include "trellis/window.hpp"

namespace sorrelkite {

// The main window is shown only when its visibility query succeeds and reports it hidden. A failed
// query shows nothing.
void run_event_handler(const trellis::AppHandle& app, trellis::RunEvent event) {
  if (event.kind != trellis::RunEventKind::Reopen) return;
  auto main = trellis::find_webview_window(app, "main");
  if (!main) return;
  auto visible = trellis::is_window_visible(*main);
  // The handle is released before show_main_window looks the window up again by label.
  main.reset();
  if (visible && !*visible) show_main_window(app);
}

void show_main_window(const trellis::AppHandle& app) {
  auto main = trellis::find_webview_window(app, "main");
  if (!main) return;
  (void)trellis::unminimize_window(*main);
  (void)trellis::show_window(*main);
  (void)trellis::focus_window(*main);
}

// Only brings the main window forward, and does nothing if no window is labelled "main".
void second_launch_handler(const trellis::AppHandle& app, std::vector<std::string> arguments,
                           std::string working_directory) {
  show_main_window(app);
  // The arguments of a later launch start nothing of their own.
  (void)arguments;
  (void)working_directory;
}

}  // namespace sorrelkite
