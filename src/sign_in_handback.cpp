// The sign-in hand-back's handlers and its page flag.
#include "sign_in_handback.hpp"

#include "app_origin.hpp"
#include "claim_script.hpp"
#include "deep_link_payload.hpp"
#include "pending_sign_in.hpp"
#include "sign_in_link.hpp"

namespace sorrelkite {

// Starts false, so a link that arrives before the first finished load only stores its code.
std::atomic<bool> APP_PAGE_LOADED{false};

void deep_link_listener(const trellis::AppHandle& app, const trellis::Event& event) {
  auto urls = read_deep_link_payload(event.payload);
  if (!urls) return;
  for (const auto& url : *urls) handle_deep_link(app, url);
}

void handle_deep_link(const trellis::AppHandle& app, const trellis::Url& url) {
  // A URL that is not a sign-in link is ignored completely, and the window is not raised.
  auto code = sign_in_code_of(url);
  if (!code) return;
  {
    auto pending = lock_pending_sign_in_code();
    // A newer code replaces an unclaimed older one. If the lock is poisoned, the code is dropped
    // but the window is still brought forward.
    if (!pending.poisoned()) pending.value() = std::move(*code);
  }
  auto main = trellis::find_webview_window(app, "main");
  if (!main) return;
  (void)trellis::unminimize_window(*main);
  (void)trellis::show_window(*main);
  (void)trellis::focus_window(*main);
  // When the page is not ready, the stored code waits for main_page_load_handler. For example, a
  // link arrives during a navigation: Started has cleared the flag, the code is stored, and the
  // later finished load on the app origin claims it.
  if (APP_PAGE_LOADED.load()) claim_pending_sign_in(*main);
}

void main_page_load_handler(const trellis::WebviewWindow& window, const trellis::PageLoadEvent& event) {
  if (event.kind == trellis::PageLoadKind::Started) {
    // Clearing the flag on Started keeps a link that arrives during a navigation from running its
    // script in a page that is about to be replaced.
    APP_PAGE_LOADED.store(false);
    return;
  }
  bool on_app_origin = is_app_origin(event.url);
  // A finished load off the app origin leaves the flag false, and any pending code stays stored.
  APP_PAGE_LOADED.store(on_app_origin);
  if (on_app_origin) claim_pending_sign_in(window);
}

void claim_pending_sign_in(const trellis::WebviewWindow& window) {
  std::optional<std::string> code;
  {
    auto pending = lock_pending_sign_in_code();
    if (pending.poisoned()) return;
    // The slot is emptied under the lock, so a code is taken at most once even if the load handler
    // and handle_deep_link both try to claim it.
    code = std::exchange(pending.value(), std::nullopt);
  }
  if (!code) return;
  (void)trellis::eval_script(window, claim_script(*code));
}

}  // namespace sorrelkite
