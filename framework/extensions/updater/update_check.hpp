// The update check: ask the configured endpoints, in order, for a release
// document and decide whether it offers a newer version for this platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/result.hpp"
#include "trellis/semver.hpp"
#include "trellis/update_descriptor.hpp"
#include "update_http.hpp"

namespace trellis {

// Names the updater component and its version in every request it makes.
inline constexpr std::string_view kUpdaterUserAgent = "trellis-updater/1.0.0";

// The updater extension's settings document, as far as the check reads it.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // at least one
  std::string pubkey;                  // empty when absent; checked by the installation
};

// Fails when there is no endpoint or a member has the wrong type; an
// updater cannot be made from such settings.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}},
// and their percent-encoded forms (%7B%7Bcurrent_version%7D%7D, ...), in an
// endpoint's text. The version is percent-encoded as a URL component.
std::string expand_endpoint(std::string_view endpoint, const SemVer& current, const UpdateTarget& target);

// No value: the endpoints say there is no newer release. Blocks while it
// talks to the network; run it off the main thread. Every endpoint must be
// an HTTPS URL: there is no setting that allows plain HTTP.
Result<std::optional<UpdateDescriptor>> check_update(const nlohmann::json& settings, const SemVer& current,
                                                     const UpdateTarget& target, const HttpOptions& http = {});

}  // namespace trellis
