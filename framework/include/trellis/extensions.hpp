// The framework's extensions and their operations.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trellis/app.hpp"
#include "trellis/url.hpp"

namespace trellis {

// single-instance: the first launch becomes the running instance; a later
// launch hands its arguments and working directory to it and ends with
// status 0. The callback runs on a worker thread of the async runtime.
using SecondLaunchCallback =
    std::function<void(const AppHandle&, std::vector<std::string> arguments, std::string working_directory)>;
std::unique_ptr<Extension> single_instance_extension(SecondLaunchCallback callback);

// opener: hands a URL to the system's default handler, or to `with`.
std::unique_ptr<Extension> opener_extension();
Status open_url(const AppHandle& app, const std::string& url, const std::optional<std::string>& with = std::nullopt);

// deep-link: the application's custom URL schemes.
std::unique_ptr<Extension> deep_link_extension();
// The URLs of the configured schemes that the application was launched
// with: none when there were none.
Result<std::optional<std::vector<Url>>> deep_link_current_urls(const AppHandle& app);

// dialog: native message dialogs.
std::unique_ptr<Extension> dialog_extension();

// updater: checks the configured feed and installs signed updates.
class UpdaterBuilder {
 public:
  std::unique_ptr<Extension> build() &&;
};
UpdaterBuilder updater_builder();

}  // namespace trellis
