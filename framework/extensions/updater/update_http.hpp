// The updater's HTTP client: a blocking GET over libsoup, the HTTP stack the
// web view already loads, with the system's trust anchors and the desktop's
// proxy settings.
// Certificate and host-name verification are always on; there is no switch
// to turn them off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/result.hpp"

#ifndef TRELLIS_UPDATE_MAX_PACKAGE_BYTES
#define TRELLIS_UPDATE_MAX_PACKAGE_BYTES (256ull << 20)
#endif

namespace trellis {

// A release document is a few hundred bytes; anything near this is not one.
inline constexpr std::uint64_t kMaxReleaseDocumentBytes = 1u << 20;
inline constexpr std::uint64_t kDefaultMaxPackageBytes = TRELLIS_UPDATE_MAX_PACKAGE_BYTES;

struct HttpRequest {
  std::string url;
  // Sent in order; a name given here replaces the client's default for it.
  std::vector<std::pair<std::string, std::string>> headers;
  // A longer body, or a Content-Length announcing one, fails the request
  // before more is read.
  std::uint64_t max_body_bytes = kMaxReleaseDocumentBytes;
};

struct HttpOptions {
  // A PEM file of trust anchors used instead of the system's trust store,
  // so tests can run an HTTPS server with a certificate authority of their
  // own. Verification stays on. The application never sets it.
  std::optional<std::string> trust_anchor_file;
  // Connection set-up, TLS handshake included.
  std::chrono::seconds connect_timeout{30};
  // A transfer slower than this many bytes per second over the whole window
  // is stalled and fails: a silent or half-open connection, or one that
  // drips a byte now and then. A transfer that keeps moving has no end time.
  long stall_bytes_per_second = 32;
  std::chrono::seconds stall_window{30};
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  // The proxy to use for a URL: a URL such as "http://proxy:3128", or no
  // value to connect directly. Unset: the desktop's proxy settings, through
  // GIO's default proxy resolver, as the web view follows them.
  std::function<std::optional<std::string>(const std::string& url)> proxy_for;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Any status is an answer. An error means there was none: the connection,
// TLS or the transfer failed, stalled, ran out of memory or was longer than
// the request allows, or the request could not be made.
// A response from an HTTPS URL is never taken from plain HTTP, redirects
// included. Safe to call from any thread.
Result<HttpResponse> http_get(const HttpRequest& request, const HttpOptions& options = {});

// Where a body goes as it arrives. `append` may throw; receive_body catches
// everything, so a body that does not fit in memory fails the request
// instead of ending the process.
struct BodyReceiver {
  enum class Stop { None, TooLarge, OutOfMemory };
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  std::function<void(std::string_view)> append;
  Stop stop = Stop::None;
};

// Hands a piece of the body to the receiver; false ends the transfer with
// the reason left in the receiver.
bool receive_body(BodyReceiver& receiver, std::string_view piece) noexcept;

}  // namespace trellis
