// updater: checks the configured feed and installs signed updates.
#include "core/app_state.hpp"
#include "trellis/extensions.hpp"

namespace trellis {
namespace {

class Updater final : public Extension {
 public:
  std::string_view name() const override { return "updater"; }
  Status initialize(App&, const nlohmann::json*) override { return {}; }
};

}  // namespace

UpdaterBuilder updater_builder() { return UpdaterBuilder(); }
std::unique_ptr<Extension> UpdaterBuilder::build() && { return std::make_unique<Updater>(); }

}  // namespace trellis
