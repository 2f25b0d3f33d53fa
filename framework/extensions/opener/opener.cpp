// opener: hands URLs to the desktop's default handler for their scheme.
#include "core/app_state.hpp"
#include "trellis/extensions.hpp"

namespace trellis {
namespace {

class Opener final : public Extension {
 public:
  std::string_view name() const override { return "opener"; }
  Status initialize(App&, const nlohmann::json*) override { return {}; }
};

}  // namespace

std::unique_ptr<Extension> opener_extension() { return std::make_unique<Opener>(); }

Status open_url(const AppHandle& app, const std::string& url, const std::optional<std::string>& with) {
  // Fails unless an extension is registered as "opener", and fails on any chosen application
  // before the URL reaches the backend; the URL is passed on as given, with no check of its scheme
  // here.
  if (!find_extension(app, "opener")) return fail("the opener extension is not registered");
  if (with) return fail("opening with a chosen application is not supported");
  return app.state().backend->open_uri(url);
}

}  // namespace trellis
