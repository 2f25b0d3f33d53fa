// The trust anchors of one update request. They are the request's own: the
// TLS backend's process-wide default is never changed.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "trellis_glib/gobject_ptr.hpp"
#include "trellis/result.hpp"

namespace trellis {

// The caller's anchors when it names a file; else the system's bundle of
// trust anchors read afresh, so that nothing of it outlives the request;
// else (a system without a known bundle) the backend's default database.
Result<GObjectPtr<GTlsDatabase>> request_trust(const std::optional<std::string>& anchor_file);

// The system's bundle of trust anchors, if the system keeps a known one.
std::optional<std::string> system_trust_bundle_path();
// That bundle, read afresh; an error when there is none or it cannot be read.
Result<GObjectPtr<GTlsDatabase>> system_trust_bundle();

}  // namespace trellis
