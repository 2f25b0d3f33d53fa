// The updater's HTTP client: a blocking GET over libcurl. Certificate and
// host-name verification are always on; there is no switch to turn them off.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

struct HttpRequest {
  std::string url;
  // Sent in order; a name given here replaces the client's default for it.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpOptions {
  // A PEM file of trust anchors used instead of the system's trust store,
  // so tests can run an HTTPS server with a certificate authority of their
  // own. Verification stays on. The application never sets it.
  std::optional<std::string> trust_anchor_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Any status is an answer. An error means there was none: the connection,
// TLS or the transfer failed, or the request could not be made.
// A response from an HTTPS URL is never taken from plain HTTP, redirects
// included. Safe to call from any thread.
Result<HttpResponse> http_get(const HttpRequest& request, const HttpOptions& options = {});

}  // namespace trellis
