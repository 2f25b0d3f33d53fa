// The navigation policy: one ordered decision for the main window and every
// secondary window.
#include "navigation_policy.hpp"

#include <optional>

#include "app_origin.hpp"
#include "sign_in_link.hpp"
#include "trellis/window.hpp"

namespace sorrelkite {
namespace {

constexpr std::size_t CHALLENGE_LENGTH = 43;

// The rebuilt sign-in URL when the request carries the desktop flag and a
// valid first challenge; none otherwise.
std::optional<trellis::Url> desktop_sign_in_url(const trellis::Url& url) {
  // The desktop flag counts from any pair, but only the first "challenge" is read:
  // "?challenge=a&challenge=b" checks only "a".
  const trellis::QueryPairs pairs = url.query_pairs();
  bool desktop = false;
  for (const auto& [key, value] : pairs) {
    if (key == "desktop" && value == "1") {
      desktop = true;
      break;
    }
  }
  const std::string* challenge = nullptr;
  for (const auto& [key, value] : pairs) {
    if (key == "challenge") {
      challenge = &value;
      break;
    }
  }
  if (!desktop || !challenge || !is_valid_challenge(*challenge)) return std::nullopt;
  // The rebuilt URL carries only the two pairs, in this order; every other query pair of the
  // request is dropped.
  trellis::Url rebuilt = app_url(SIGN_IN_ROUTE);
  rebuilt.append_query_pairs({{"desktop", "1"}, {"challenge", *challenge}});
  return rebuilt;
}

template <class Task>
void hand_to_main_thread(const trellis::AppHandle& app, Task task) {
  (void)trellis::dispatch_to_main_thread(app, std::move(task));
}

}  // namespace

bool is_valid_challenge(std::string_view challenge) {
  return challenge.size() == CHALLENGE_LENGTH && is_base64url_text(challenge);
}

// The path is compared exactly, so "/auth/google/" is not the sign-in route and is allowed.
NavigationDecision decide_navigation(const trellis::AppHandle& app, std::string_view label, const trellis::Url& url) {
  if (is_app_origin(url)) {
    const std::string path = url.path();
    if (path == PRINT_ROUTE) {
      // The print runs later on the main thread, and the denial keeps the current page loaded.
      hand_to_main_thread(app, print_window_task(app, label));
      return NavigationDecision::Deny;
    }
    if (path == SIGN_IN_ROUTE) {
      if (auto rebuilt = desktop_sign_in_url(url)) {
        open_externally(app, rebuilt->href());
      } else {
        // Without a valid desktop request, the labelled window is sent to the desktop sign-in
        // start route instead.
        hand_to_main_thread(app, start_desktop_sign_in_task(app, label));
      }
      return NavigationDecision::Deny;
    }
    return NavigationDecision::Allow;
  }
  const std::string& scheme = url.scheme();
  // These schemes stay in the web view. Every other scheme is denied, even when
  // open_web_or_mail_externally drops it.
  if (scheme == "about" || scheme == "blob" || scheme == "data") return NavigationDecision::Allow;
  open_web_or_mail_externally(app, url);
  return NavigationDecision::Deny;
}

bool main_navigation_handler(const trellis::AppHandle& app, const trellis::Url& url) {
  return decide_navigation(app, "main", url) == NavigationDecision::Allow;
}

bool secondary_navigation_handler(const trellis::AppHandle& app, const std::string& label, const trellis::Url& url) {
  return decide_navigation(app, label, url) == NavigationDecision::Allow;
}

// The task owns a cloned handle and its own copy of the label, so it stays usable after the
// navigation call returns.
PrintWindowTask print_window_task(const trellis::AppHandle& app, std::string_view label) {
  return {trellis::clone_app_handle(app), std::string(label)};
}

StartDesktopSignInTask start_desktop_sign_in_task(const trellis::AppHandle& app, std::string_view label) {
  return {trellis::clone_app_handle(app), std::string(label)};
}

// The window is looked up again by label, because it may have closed before the task runs.
void PrintWindowTask::operator()() const {
  auto window = trellis::find_webview_window(app, label);
  if (!window) return;
  (void)trellis::print_webview(*window);
}

void StartDesktopSignInTask::operator()() const {
  auto window = trellis::find_webview_window(app, label);
  if (!window) return;
  (void)trellis::navigate_webview(*window, app_url(DESKTOP_SIGN_IN_START_ROUTE));
}

}  // namespace sorrelkite
