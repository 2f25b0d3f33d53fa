// Whether a new bundle may replace the installed one by version: only a
// release newer than the installed one does, in the order the update feed
// is read with (build metadata deciding last), so that a signed older
// release never brings back what a later one fixed.
#pragma once

#include "bundle_marker.hpp"
#include "trellis/result.hpp"

namespace trellis {

// Fails when `incoming` names no version, or one not greater than the
// version `installed` names. An installed bundle whose marker predates
// versions takes any versioned bundle.
Status check_newer_bundle(const BundleMarker& installed, const BundleMarker& incoming);

}  // namespace trellis
