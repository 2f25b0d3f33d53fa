// The set-up hook. Its steps run in a fixed order on the main thread; the
// first error ends it and is fatal to the process.
#include "setup_hook.hpp"

#include "app_menu.hpp"
#include "app_origin.hpp"
#include "download_destination.hpp"
#include "navigation_policy.hpp"
#include "secondary_windows.hpp"
#include "sign_in_handback.hpp"
#include "trellis/events.hpp"
#include "trellis/extensions.hpp"
#include "update_check.hpp"

namespace sorrelkite {

// Registered on the main window in setup_hook, with its own copy of the window; any window event
// other than a close request passes through untouched.
void main_close_handler(const trellis::WebviewWindow& main, trellis::WindowEvent& event) {
  if (event.kind() != trellis::WindowEventKind::CloseRequested) return;
  // The close is cancelled before the window is hidden, so the main window stays alive and
  // handle_deep_link can still find it under the label "main" and show it again.
  trellis::keep_window_open(event);
  (void)trellis::hide_window(main);
}

// The steps run in this order: build the main window, focus it, attach the close handler, install
// the menu, subscribe to deep links, handle the launch URLs, then start the update check. Only the
// window build and the menu can return an error, and either one skips every later step.
trellis::Status setup_hook(trellis::App& app) {
  trellis::AppHandle handle = trellis::clone_app_handle(app);
  trellis::Url start = app_url("/");

  // The label "main" is also what handle_deep_link looks up with find_webview_window, so the
  // sign-in hand-back depends on it.
  trellis::WindowBuilder builder = trellis::new_window_builder(handle, "main", std::move(start));
  trellis::set_builder_title(builder, "Sorrelkite");
  trellis::set_builder_inner_size(builder, MAIN_WIDTH, MAIN_HEIGHT);
  trellis::set_builder_min_inner_size(builder, MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
  // main_page_load_handler keeps APP_PAGE_LOADED in step with this window's loads and claims a
  // pending sign-in code once a load finishes on the app origin.
  trellis::set_builder_handler(builder, trellis::PageLoadHandler(main_page_load_handler));
  // Each handler captures its own cloned handle, so every closure holds its handle no matter how
  // long the others or `handle` live.
  trellis::set_builder_handler(builder, trellis::NavigationHandler([app = trellis::clone_app_handle(handle)](
                                            const trellis::Url& url) { return main_navigation_handler(app, url); }));
  trellis::set_builder_handler(builder, trellis::NewWindowHandler([app = trellis::clone_app_handle(handle)](
                                            trellis::Url url, trellis::WindowFeatures features) {
                                 return new_window_handler(app, std::move(url), std::move(features));
                               }));
  trellis::set_builder_handler(builder, std::make_shared<trellis::DownloadHandler>(download_handler));
  trellis::add_init_script(builder, print_bridge_script());

  auto main = trellis::build_webview_window(std::move(builder));
  // When the build fails, nothing after it runs: no focus, no close handler, no menu, no deep-link
  // listener and no update check.
  if (!main) return trellis::Unexpected<trellis::Error>{main.error()};

  (void)trellis::focus_window(*main);
  // The lambda copies the window, so the handler does not depend on `main` after setup_hook
  // returns.
  trellis::add_window_event_handler(
      *main, [window = *main](trellis::WindowEvent& event) { main_close_handler(window, event); });

  if (auto st = install_app_menu(handle); !st) return st;
  // The listener is subscribed before the launch URLs are read, so no link
  // falls between the two.
  trellis::listen_event(handle, DEEP_LINK_EVENT,
                        [app = trellis::clone_app_handle(handle)](const trellis::Event& event) {
                          deep_link_listener(app, event);
                        });
  // Both levels must hold: the outer one for a successful query and the inner one for URLs being
  // present. A failed query is ignored rather than returned as an error.
  if (auto launch_urls = trellis::deep_link_current_urls(handle); launch_urls && *launch_urls) {
    for (const auto& url : **launch_urls) handle_deep_link(handle, url);
  }
  // It runs in silent mode as a spawned task, so set-up returns without waiting for it, and only
  // an available update produces a dialog.
  spawn_update_check(handle, UpdateCheckMode::Silent);
  return {};
}

}  // namespace sorrelkite
