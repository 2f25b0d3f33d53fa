// The process's TLS trust policy, set once when the framework starts.
#pragma once

namespace trellis {

// GIO's TLS backend builds its default database (the whole system trust
// store, a few megabytes kept for the life of the process) as soon as any
// TLS connection is made, even one that verifies against a database of its
// own, as every update request does. In its place the process's default
// becomes a database that reads the same system store when something first
// asks it to verify or look up a certificate: nothing changes for anyone
// who uses the default, and nobody who does not pays for it. Called once,
// before any TLS connection; on a system without a known bundle of trust
// anchors the backend's own default is left as it is.
void use_system_trust_on_demand();

}  // namespace trellis
