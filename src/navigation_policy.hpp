// The navigation policy shared by every window: keep pages on the web
// application origin, hand web and mail links to the desktop, print on the
// print route and route sign-in through the system browser.
#pragma once

#include <string>
#include <string_view>

#include "trellis/app.hpp"
#include "trellis/url.hpp"

namespace sorrelkite {

inline constexpr std::string_view SIGN_IN_ROUTE = "/auth/google";
inline constexpr std::string_view DESKTOP_SIGN_IN_START_ROUTE = "/auth/desktop/start";

enum class NavigationDecision : bool { Deny = false, Allow = true };

// `label` names the window whose web view navigates; only the window tasks
// use it.
NavigationDecision decide_navigation(const trellis::AppHandle& app, std::string_view label, const trellis::Url& url);

// The handler bodies; the closures that the windows own bind their
// arguments before the URL.
bool main_navigation_handler(const trellis::AppHandle& app, const trellis::Url& url);
bool secondary_navigation_handler(const trellis::AppHandle& app, const std::string& label, const trellis::Url& url);

// One-shot main-thread tasks that act on the window with their label, if it
// still exists.
struct PrintWindowTask {
  trellis::AppHandle app;
  std::string label;
  void operator()() const;
};
struct StartDesktopSignInTask {
  trellis::AppHandle app;
  std::string label;
  void operator()() const;
};
PrintWindowTask print_window_task(const trellis::AppHandle& app, std::string_view label);
StartDesktopSignInTask start_desktop_sign_in_task(const trellis::AppHandle& app, std::string_view label);

// 43 characters of the URL-safe Base64 alphabet.
bool is_valid_challenge(std::string_view challenge);

}  // namespace sorrelkite
