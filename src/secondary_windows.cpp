// Secondary windows built for the web application's new-window requests.
#include "secondary_windows.hpp"

#include "app_origin.hpp"
#include "navigation_policy.hpp"

namespace sorrelkite {

// fetch_add returns the value before the increment, so the first window is "page-0".
std::atomic<std::uint64_t> SECONDARY_WINDOW_COUNTER{0};

NewWindowDecision new_window_handler(const trellis::AppHandle& app, trellis::Url url,
                                     trellis::WindowFeatures features) {
  // A request off the application origin never opens a window. Web and mail links go to the
  // desktop, and anything else is dropped.
  if (!is_app_origin(url)) {
    open_web_or_mail_externally(app, url);
    return NewWindowDecision::deny();
  }
  // A number is used up even when the build below fails.
  const std::uint64_t number = SECONDARY_WINDOW_COUNTER.fetch_add(1);
  std::string label = "page-" + std::to_string(number);

  trellis::WindowBuilder builder = trellis::new_window_builder(app, label, std::move(url));
  trellis::set_builder_window_features(builder, std::move(features));
  trellis::set_builder_title(builder, "Sorrelkite");
  // Replaces a requested size; a requested position stays.
  trellis::set_builder_inner_size(builder, SECONDARY_WIDTH, SECONDARY_HEIGHT);
  trellis::set_builder_handler(builder, trellis::DocumentTitleHandler(secondary_title_handler));
  // The closure owns a cloned handle and a copy of the label, so the policy acts on this window
  // for as long as it exists.
  trellis::set_builder_handler(
      builder, trellis::NavigationHandler([app = trellis::clone_app_handle(app), label](const trellis::Url& target) {
        return secondary_navigation_handler(app, label, target);
      }));
  trellis::add_init_script(builder, print_bridge_script());

  auto window = trellis::build_webview_window(std::move(builder));
  // A failed build is answered with a denial, so the request opens nothing.
  if (!window) return NewWindowDecision::deny();
  return NewWindowDecision::use(std::move(*window));
}

// The title is set on the window that hosts the web view, not on the web view.
void secondary_title_handler(const trellis::WebviewWindow& webview, std::string title) {
  trellis::WebviewWindow window = trellis::window_of_webview(webview);
  (void)trellis::set_window_title(window, std::move(title));
}

}  // namespace sorrelkite
