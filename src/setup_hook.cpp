// The set-up hook. Its steps run in a fixed order on the main thread; the
// first error ends it and is fatal to the process.
#include "setup_hook.hpp"

#include "app_origin.hpp"

namespace sorrelkite {

void main_close_handler(const trellis::WebviewWindow& main, trellis::WindowEvent& event) {
  if (event.kind() != trellis::WindowEventKind::CloseRequested) return;
  trellis::keep_window_open(event);
  (void)trellis::hide_window(main);
}

trellis::Status setup_hook(trellis::App& app) {
  trellis::AppHandle handle = trellis::clone_app_handle(app);
  trellis::Url start = app_url("/");

  trellis::WindowBuilder builder = trellis::new_window_builder(handle, "main", std::move(start));
  trellis::set_builder_title(builder, "Sorrelkite");
  trellis::set_builder_inner_size(builder, MAIN_WIDTH, MAIN_HEIGHT);
  trellis::set_builder_min_inner_size(builder, MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
  // [step: page-load, navigation, new-window and download handlers, in that order]
  trellis::add_init_script(builder, print_bridge_script());

  auto main = trellis::build_webview_window(std::move(builder));
  if (!main) return trellis::Unexpected<trellis::Error>{main.error()};

  (void)trellis::focus_window(*main);
  trellis::add_window_event_handler(
      *main, [window = *main](trellis::WindowEvent& event) { main_close_handler(window, event); });

  // [step: the application menu]
  // [step: the deep-link listener, then the launch URLs]
  // [step: the silent update check]
  return {};
}

}  // namespace sorrelkite
