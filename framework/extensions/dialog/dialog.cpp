// dialog: native message dialogs.
#include "core/app_state.hpp"
#include "trellis/extensions.hpp"

namespace trellis {
namespace {

class Dialog final : public Extension {
 public:
  std::string_view name() const override { return "dialog"; }
  Status initialize(App&, const nlohmann::json*) override { return {}; }
};

}  // namespace

std::unique_ptr<Extension> dialog_extension() { return std::make_unique<Dialog>(); }

}  // namespace trellis
