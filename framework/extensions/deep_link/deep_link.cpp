// deep-link: the application's custom URL schemes.
#include "core/app_state.hpp"
#include "trellis/extensions.hpp"

namespace trellis {
namespace {

class DeepLink final : public Extension {
 public:
  std::string_view name() const override { return "deep-link"; }
  Status initialize(App&, const nlohmann::json*) override { return {}; }
};

}  // namespace

std::unique_ptr<Extension> deep_link_extension() { return std::make_unique<DeepLink>(); }

Result<std::optional<std::vector<Url>>> deep_link_current_urls(const AppHandle& app) {
  if (!find_extension(app, "deep-link")) return fail("the deep-link extension is not registered");
  return std::optional<std::vector<Url>>{};
}

}  // namespace trellis
