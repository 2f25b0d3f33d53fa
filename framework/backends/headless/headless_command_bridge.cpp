// The command bridge of the headless backend: tests post a page's message
// as the window's current page and read the answer the page would get.
#include "backends/headless/headless_backend.hpp"
#include "core/command_bridge.hpp"

namespace trellis::headless {

Result<nlohmann::json> invoke_command(const WebviewWindow& window, std::string_view raw_message) {
  const std::string page_url = backend_of(window.app()).rec(window.state()).url;
  return bridge::answer_message(window.app().state().context.permissions, raw_message, page_url);
}

}  // namespace trellis::headless
