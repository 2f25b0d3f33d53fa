/*
 * Decides by semantic version whether an incoming bundle may replace the installed one, parsing
 * both markers' versions with SemVer and requiring the incoming one to be strictly greater.
 */
#include "bundle_version.hpp"

#include "trellis/semver.hpp"

namespace trellis {

Status check_newer_bundle(const BundleMarker& installed, const BundleMarker& incoming) {
  if (incoming.version.empty()) return fail("the new bundle names no version");
  auto offered = SemVer::parse(incoming.version);
  if (!offered) return fail("the new bundle names an invalid version: " + offered.error().message);
  if (installed.version.empty()) return {};
  auto current = SemVer::parse(installed.version);
  if (!current) return fail("the installed bundle names an invalid version: " + current.error().message);
  // Equal versions fail too, so the installed release is never reinstalled over itself.
  if (*offered <= *current) {
    return fail("the new bundle's version " + incoming.version + " is not newer than the installed " +
                installed.version);
  }
  return {};
}

}  // namespace trellis
