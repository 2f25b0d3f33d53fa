// libsoup behind http_get: a session of its own per request, made and used
// on the calling thread under a main context of its own, so that requests
// on worker threads share nothing and never touch the application's main
// loop. Redirects are followed here rather than by libsoup, to hold them to
// the rules below.
#include "update_http.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "trellis_glib/gobject_ptr.hpp"
#include "request_trust.hpp"
#include "transfer_deadline.hpp"

namespace trellis {
namespace {

constexpr int kMaxRedirects = 10;

// A fresh main context is the thread's default for the length of a request:
// libsoup attaches its sources to it, not to whatever the thread had.
class OwnMainContext {
 public:
  OwnMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
  OwnMainContext(const OwnMainContext&) = delete;
  OwnMainContext& operator=(const OwnMainContext&) = delete;
  ~OwnMainContext() {
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  }

 private:
  GlibPtr<GMainContext, g_main_context_unref> context_;
};

using UriPtr = GlibPtr<GUri, g_uri_unref>;

// A header is built by us from caller text; line breaks in it would smuggle
// extra headers into the request.
bool header_text_ok(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_https(GUri* uri) { return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0; }

// Only HTTP and HTTPS URLs with a host; an HTTPS request never goes on over
// plain HTTP.
Result<UriPtr> parse_target(const std::string& text, GUri* from) {
  GErrorHolder error;
  UriPtr uri(from ? g_uri_parse_relative(from, text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), error.out())
                  : g_uri_parse(text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), error.out()));
  if (!uri) return fail("\"" + text + "\" is not a valid URL");
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) {
    return fail("\"" + text + "\" is not an HTTP or HTTPS URL");
  }
  if (!host || !*host) return fail("\"" + text + "\" names no host");
  if (from && is_https(from) && !is_https(uri.get())) return fail("redirected from HTTPS to plain HTTP");
  return uri;
}

std::string uri_text(GUri* uri) {
  GString_ s(g_uri_to_string(uri));
  return s.get();
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

GObjectPtr<SoupSession> make_session(const HttpOptions& options, GTlsDatabase* trust, GProxyResolver* desktop) {
  // A silent connection is left to the deadlines; this is only a backstop.
  const auto longest = std::max(options.connect_timeout, options.stall_window);
  auto session = GObjectPtr<SoupSession>::adopt(
      soup_session_new_with_options("timeout", static_cast<guint>(longest.count()) + 1, nullptr));
  // The body's exact bytes matter (a package is checked against its
  // signature), so nothing may ask for or undo a content encoding.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_SNIFFER);
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_COOKIE_JAR);
  soup_session_set_tls_database(session.get(), trust);
  soup_session_set_proxy_resolver(session.get(), desktop);
  return session;
}

// The resolver a request's own choice of proxy stands for; no value keeps
// the session's default, the desktop's.
std::optional<GObjectPtr<GProxyResolver>> chosen_proxy(const HttpOptions& options, const std::string& url) {
  if (!options.proxy_for) return std::nullopt;
  const auto proxy = options.proxy_for(url);
  if (!proxy) return GObjectPtr<GProxyResolver>();  // none: connect directly
  return GObjectPtr<GProxyResolver>::adopt(g_simple_proxy_resolver_new(proxy->c_str(), nullptr));
}

std::string certificate_problem(GTlsCertificateFlags flags, GUri* uri) {
  std::string problem;
  const auto add = [&problem](const std::string& what) { problem += (problem.empty() ? "" : "; ") + what; };
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) add("it is not signed by a trusted authority");
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) add(std::string("it is not for ") + g_uri_get_host(uri));
  if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) add("it is not valid yet");
  if (flags & G_TLS_CERTIFICATE_EXPIRED) add("it has expired");
  if (flags & G_TLS_CERTIFICATE_REVOKED) add("it has been revoked");
  if (flags & G_TLS_CERTIFICATE_INSECURE) add("its algorithm is insecure");
  if (problem.empty()) add("it cannot be verified");
  return "the server's certificate is not accepted: " + problem;
}

// What the request was doing, for the message when a deadline passes.
enum class Phase { Connecting, AwaitingHead, Receiving };

struct Transfer {
  Transfer(const HttpOptions& o, TransferDeadline& d, GCancellable* c, GTlsDatabase* t)
      : options(o), deadline(d), cancellable(c), trust(t) {}
  const HttpOptions& options;
  TransferDeadline& deadline;
  GCancellable* cancellable;
  GTlsDatabase* trust;
  GUri* uri = nullptr;
  Phase phase = Phase::Connecting;
  // Whether this hop's TLS handshake checked the server's certificate, and
  // why the certificate was refused if it was.
  bool verified = false;
  std::optional<std::string> refused;
};

// The TLS backend resumes a session that an earlier connection of the
// process verified without verifying again, even when that connection
// trusted other anchors. So the certificate is checked here too, against
// this request's anchors and host, before the request is written.
Status verify_peer(GTlsCertificate* peer, const Transfer& transfer) {
  if (!peer) return fail("the server showed no certificate");
  const int port = g_uri_get_port(transfer.uri);
  auto identity = GObjectPtr<GSocketConnectable>::adopt(
      g_network_address_new(g_uri_get_host(transfer.uri), static_cast<guint16>(port > 0 ? port : 443)));
  GErrorHolder error;
  const GTlsCertificateFlags flags = g_tls_database_verify_chain(
      transfer.trust, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
      G_TLS_DATABASE_VERIFY_NONE, transfer.cancellable, error.out());
  if (error) return fail(error.to_error("the server's certificate cannot be verified").message);
  if (flags != 0) return fail(certificate_problem(flags, transfer.uri));
  return {};
}

// HTTP/1.1 only. libsoup reads an HTTP/1.1 head into a buffer of bounded
// size, and a body that ends short of its length, or a connection that is
// cut, ends the read at once. Its HTTP/2 side keeps whatever header fields
// a server sends (a few hundred kilobytes on the wire can expand to
// hundreds of megabytes) and notices a short or reset stream only at the
// stall limit. This libsoup (3.2) has no per-request switch for the
// protocol, and its SOUP_FORCE_HTTP1 environment variable would apply to
// the whole process; so each TLS connection offers only HTTP/1.1 in its
// handshake, before the handshake starts. Plain HTTP is always HTTP/1.1.
void offer_http1_only(GTlsConnection* connection) {
  static const gchar* const kHttp1[] = {"http/1.1", nullptr};
  g_tls_connection_set_advertised_protocols(connection, kHttp1);
}

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!G_IS_TLS_CONNECTION(connection)) return;
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
    offer_http1_only(G_TLS_CONNECTION(connection));
    return;
  }
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKED) return;
  auto checked = verify_peer(g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(connection)), transfer);
  if (checked) {
    transfer.verified = true;
  } else {
    transfer.refused = checked.error().message;
    g_cancellable_cancel(transfer.cancellable);
  }
}

// The request is on its way once its head is written: from then the
// server has a window for its answer, however the connection was made
// (anew, through a proxy, or reused after a redirect).
void on_wrote_headers(SoupMessage*, gpointer user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.phase != Phase::Connecting) return;
  transfer.phase = Phase::AwaitingHead;
  transfer.deadline.arm(transfer.options.stall_window);
}

std::string stalled(const Transfer& transfer) {
  const auto& o = transfer.options;
  switch (transfer.phase) {
    case Phase::Connecting:
      return "the server stalled: no connection within " + std::to_string(o.connect_timeout.count()) + " seconds";
    case Phase::AwaitingHead:
      return "the server stalled: no answer within " + std::to_string(o.stall_window.count()) + " seconds";
    case Phase::Receiving:
      break;
  }
  return "the server stalled: fewer than " +
         std::to_string(static_cast<long long>(o.stall_bytes_per_second) * o.stall_window.count()) + " bytes in " +
         std::to_string(o.stall_window.count()) + " seconds";
}

// Room for the announced length is taken once, before the first piece:
// growing a package-sized buffer step by step copies it, and for a moment
// holds it twice. Only a hint: the body may still be longer or shorter, and
// never more is reserved than the answer may hold.
void reserve_announced_length(std::string& body, goffset length, std::uint64_t limit) {
  if (length <= 0) return;
  try {
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), limit)));
  } catch (const std::exception&) {
    // Without the room the body grows as it arrives, as it would unannounced.
  }
}

std::string too_long(std::uint64_t limit) { return "the answer is longer than " + std::to_string(limit) + " bytes"; }

// Reads the body to its end, holding it to the request's limit and the
// options' stall rule: each window must bring its share of bytes.
Status read_body(GInputStream* stream, GCancellable* cancellable, Transfer& transfer, const HttpRequest& request,
                 goffset announced, HttpResponse& response) {
  BodyReceiver receiver;
  receiver.limit = request.max_body_bytes;
  receiver.append = [&response](std::string_view piece) { response.body.append(piece); };
  const auto window = transfer.options.stall_window;
  const std::uint64_t share =
      static_cast<std::uint64_t>(std::max(transfer.options.stall_bytes_per_second, 1L)) * window.count();
  std::uint64_t in_window = 0;
  transfer.phase = Phase::Receiving;
  transfer.deadline.arm(window);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[64 * 1024]);
  if (!buffer) return fail("out of memory while receiving the answer");
  for (;;) {
    GErrorHolder error;
    const gssize n = g_input_stream_read(stream, buffer.get(), 64 * 1024, cancellable, error.out());
    if (n < 0) {
      if (transfer.deadline.passed()) return fail(stalled(transfer));
      return fail(error.to_error().message);
    }
    if (n == 0) {
      if (announced >= 0 && receiver.received < static_cast<std::uint64_t>(announced)) {
        return fail("the answer broke off after " + std::to_string(receiver.received) + " of " +
                    std::to_string(announced) + " bytes");
      }
      return {};
    }
    if (!receive_body(receiver, std::string_view(buffer.get(), static_cast<std::size_t>(n)))) {
      if (receiver.stop == BodyReceiver::Stop::TooLarge) return fail(too_long(request.max_body_bytes));
      return fail("out of memory while receiving the answer");
    }
    in_window += static_cast<std::uint64_t>(n);
    if (in_window >= share) {
      in_window = 0;
      transfer.deadline.arm(window);
    }
  }
}

std::string failure(GError* error, SoupMessage* msg, GUri* uri, const Transfer& transfer) {
  if (transfer.refused) return *transfer.refused;
  if (transfer.deadline.passed()) return stalled(transfer);
  if (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) {
    return certificate_problem(soup_message_get_tls_peer_certificate_errors(msg), uri);
  }
  return error ? error->message : "the request failed";
}

Result<HttpResponse> follow(SoupSession* session, UriPtr uri, const HttpRequest& request, Transfer& transfer) {
  GCancellable* cancellable = transfer.cancellable;
  for (int redirects = 0;; ++redirects) {
    const std::string url = uri_text(uri.get());
    if (auto resolver = chosen_proxy(transfer.options, url)) soup_session_set_proxy_resolver(session, resolver->get());
    auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    if (!message) return fail("the request cannot be made");
    SoupMessage* msg = message.get();
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
    for (const auto& [name, value] : request.headers) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    g_signal_connect(msg, "wrote-headers", G_CALLBACK(on_wrote_headers), &transfer);
    g_signal_connect(msg, "network-event", G_CALLBACK(on_network_event), &transfer);

    transfer.uri = uri.get();
    transfer.verified = false;
    transfer.phase = Phase::Connecting;
    transfer.deadline.arm(transfer.options.connect_timeout);
    GErrorHolder error;
    auto stream = GObjectPtr<GInputStream>::adopt(soup_session_send(session, msg, cancellable, error.out()));
    if (!stream) return fail(failure(*error.out(), msg, uri.get(), transfer));
    const guint status = soup_message_get_status(msg);
    if (is_https(uri.get())) {
      // An answer to an HTTPS request without the server's certificate is
      // a proxy's refusal of the tunnel, no answer from the server.
      GTlsCertificate* peer = soup_message_get_tls_peer_certificate(msg);
      if (!peer) return fail("the proxy did not connect to the server (status " + std::to_string(status) + ")");
      // A connection kept from an earlier hop had its certificate checked
      // when it was made; checking it again costs little.
      if (!transfer.verified) {
        if (auto s = verify_peer(peer, transfer); !s) return fail(s.error().message);
      }
    }
    SoupMessageHeaders* head = soup_message_get_response_headers(msg);
    const char* location = soup_message_headers_get_one(head, "Location");
    if (is_redirect(status) && location) {
      if (redirects == kMaxRedirects) return fail("more than " + std::to_string(kMaxRedirects) + " redirects");
      auto next = parse_target(location, uri.get());
      if (!next) return fail(next.error().message);
      g_input_stream_close(stream.get(), cancellable, nullptr);
      uri = std::move(*next);
      continue;
    }

    HttpResponse response;
    response.status = static_cast<long>(status);
    goffset announced = -1;
    if (soup_message_headers_get_encoding(head) == SOUP_ENCODING_CONTENT_LENGTH) {
      announced = soup_message_headers_get_content_length(head);
      if (announced > 0 && static_cast<std::uint64_t>(announced) > request.max_body_bytes) {
        return fail(too_long(request.max_body_bytes));
      }
      reserve_announced_length(response.body, announced, request.max_body_bytes);
    }
    if (auto s = read_body(stream.get(), cancellable, transfer, request, announced, response); !s) {
      return fail(s.error().message);
    }
    return response;
  }
}

Result<HttpResponse> get(const HttpRequest& request, const HttpOptions& options) {
  auto uri = parse_target(request.url, nullptr);
  if (!uri) return fail(uri.error().message);
  auto trust = request_trust(options.trust_anchor_file);
  if (!trust) return fail(trust.error().message);

  // Made before the request's own main context is pushed: the desktop's
  // resolver lives as long as the process and hears of changed settings
  // through the context the thread already had.
  GProxyResolver* desktop = g_proxy_resolver_get_default();
  OwnMainContext context;
  auto session = make_session(options, trust->get(), desktop);
  auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  TransferDeadline deadline(cancellable.get());
  Transfer transfer(options, deadline, cancellable.get(), trust->get());
  return follow(session.get(), std::move(*uri), request, transfer);
}

}  // namespace

bool receive_body(BodyReceiver& receiver, std::string_view piece) noexcept {
  if (piece.size() > receiver.limit - receiver.received) {
    receiver.stop = BodyReceiver::Stop::TooLarge;
    return false;
  }
  try {
    receiver.append(piece);
  } catch (...) {
    // bad_alloc, or length_error from a string at its maximum: either way
    // the memory for this answer is not there.
    receiver.stop = BodyReceiver::Stop::OutOfMemory;
    return false;
  }
  receiver.received += piece.size();
  return true;
}

Result<HttpResponse> http_get(const HttpRequest& request, const HttpOptions& options) {
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !header_text_ok(name) || !header_text_ok(value) || name.find(':') != std::string::npos) {
      return fail("invalid request header \"" + name + "\"");
    }
  }
  auto response = get(request, options);
  // Setting up TLS (parsing the trust store above all) frees megabytes of
  // heap that would otherwise stay mapped, counted against the process for
  // as long as it runs; they go back to the system once the request ends.
  malloc_trim(0);
  if (!response) return fail("no answer from " + request.url + ": " + response.error().message);
  return response;
}

}  // namespace trellis
