// The trust anchors of one update request, and how they stand in for the
// TLS backend's default for as long as the request runs.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "backends/gtk/gobject_ptr.hpp"
#include "trellis/result.hpp"

namespace trellis {

// The caller's anchors when it names a file; else the system's bundle of
// trust anchors read afresh, so that nothing of it outlives the request;
// else (a system without a known bundle) the backend's default database.
Result<gtk::GObjectPtr<GTlsDatabase>> request_trust(const std::optional<std::string>& anchor_file);

// The TLS backend builds its default database (the whole system trust
// store, kept for the life of the process) as soon as a connection is made,
// even one that is then given a database of its own. While any request
// holds one of these, the backend's default is a request's own database;
// when the last ends, the backend's own default is back.
class DefaultTrustOverride {
 public:
  explicit DefaultTrustOverride(GTlsDatabase* database);
  DefaultTrustOverride(const DefaultTrustOverride&) = delete;
  DefaultTrustOverride& operator=(const DefaultTrustOverride&) = delete;
  ~DefaultTrustOverride();
};

}  // namespace trellis
