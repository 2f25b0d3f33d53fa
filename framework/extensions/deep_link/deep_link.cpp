// deep-link: the application's custom URL schemes. The schemes come from the
// extension's settings ("desktop"."schemes"); they are registered with the
// desktop when the application is built. URLs of those schemes among the
// launch arguments are the launch URLs; those that a later launch hands to
// the running instance become the event "deep-link://new-url", emitted on
// the main thread with a JSON array of the URLs.
#include <cctype>
#include <cstdio>

#include "core/app_state.hpp"
#include "core/scheme_urls.hpp"
#include "trellis/events.hpp"
#include "trellis/extensions.hpp"

namespace trellis {
namespace {

constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

bool is_scheme_syntax(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Result<std::vector<std::string>> schemes_of(const nlohmann::json* settings) {
  std::vector<std::string> schemes;
  if (!settings) return schemes;
  auto desktop = settings->find("desktop");
  if (desktop == settings->end()) return schemes;
  if (!desktop->is_object()) return fail("\"desktop\" must be an object");
  auto list = desktop->find("schemes");
  if (list == desktop->end()) return schemes;
  if (!list->is_array()) return fail("\"desktop\".\"schemes\" must be an array");
  for (const auto& entry : *list) {
    if (!entry.is_string() || !is_scheme_syntax(entry.get<std::string>())) {
      return fail("\"desktop\".\"schemes\" holds something that is not a URL scheme: " + entry.dump());
    }
    std::string scheme = entry.get<std::string>();
    // The URL parser lower-cases schemes, so the comparison does too.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    schemes.push_back(std::move(scheme));
  }
  return schemes;
}

std::vector<Url> urls_of_schemes(const std::vector<std::string>& arguments, const std::vector<std::string>& schemes) {
  std::vector<Url> urls;
  for (const auto& argument : arguments) {
    if (auto url = url_of_schemes(argument, schemes)) urls.push_back(std::move(*url));
  }
  return urls;
}

class DeepLink final : public Extension {
 public:
  std::string_view name() const override { return "deep-link"; }

  Status initialize(App& app, const nlohmann::json* settings) override {
    auto schemes = schemes_of(settings);
    if (!schemes) return Unexpected<Error>{schemes.error()};
    schemes_ = std::move(*schemes);
    if (schemes_.empty()) return {};

    auto& state = app.state();
    state.url_schemes = schemes_;
    // Without the registration only links that reach the process some other
    // way arrive; the application itself still works, so it goes on.
    if (auto st = state.backend->register_url_schemes(state, schemes_); !st) {
      std::fprintf(stderr, "deep-link: the URL schemes could not be registered: %s\n", st.error().message.c_str());
    }

    std::weak_ptr<AppState> weak = app.handle().shared_state();
    std::lock_guard lock(state.second_launch_mutex);
    state.second_launch_observers.push_back([weak, schemes = schemes_](const SecondLaunch& launch) {
      auto strong = weak.lock();
      if (!strong) return;
      auto urls = urls_of_schemes(launch.arguments, schemes);
      if (urls.empty()) return;
      nlohmann::json payload = nlohmann::json::array();
      for (const auto& u : urls) payload.push_back(u.href());
      AppHandle app(std::move(strong));
      (void)dispatch_to_main_thread(app, [app, text = payload.dump()] { emit_event(app, kNewUrlEvent, text); });
    });
    return {};
  }

  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> schemes_;
};

}  // namespace

std::unique_ptr<Extension> deep_link_extension() { return std::make_unique<DeepLink>(); }

Result<std::optional<std::vector<Url>>> deep_link_current_urls(const AppHandle& app) {
  auto* ext = extension<DeepLink>(app, "deep-link");
  if (!ext) return fail("the deep-link extension is not registered");
  auto urls = urls_of_schemes(app.state().backend->launch_arguments(), ext->schemes());
  if (urls.empty()) return std::optional<std::vector<Url>>{};
  return std::optional<std::vector<Url>>{std::move(urls)};
}

}  // namespace trellis
