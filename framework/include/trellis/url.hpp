// WHATWG URL: parsing with an optional base, serialisation, origins and
// application/x-www-form-urlencoded query pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// An origin: either a (scheme, host, port) tuple or opaque.
struct Origin {
  bool opaque = true;
  std::string scheme;             // tuple only
  std::string host;               // serialised host, tuple only
  HostKind host_kind = HostKind::None;
  std::optional<std::uint16_t> port;  // explicit port, or none for the scheme's default

  // Same origin: both tuples with equal scheme, host (same kind, same value)
  // and port. An opaque origin equals nothing.
  bool same_origin(const Origin& other) const;
  // "scheme://host[:port]" for a tuple, "null" for an opaque origin.
  std::string serialize() const;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  // Parses `input` (any byte string) against an optional base. A failure
  // is an Error whose message describes why; it never throws or crashes.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialisation ("href").
  const std::string& href() const { return href_; }

  // Scheme without the trailing ':', lower-cased by the parser.
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Serialised host (IPv6 in brackets), or none when the URL has no host.
  const std::optional<std::string>& host() const { return host_; }
  HostKind host_kind() const { return host_kind_; }
  // The explicit port; none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  // The serialised path ("/a/b", or the opaque path text).
  std::string path() const;
  // Query and fragment without their leading '?' / '#'; none when absent.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  Origin origin() const;

  // The query read as application/x-www-form-urlencoded pairs, decoded, in
  // order. An absent query gives no pairs.
  QueryPairs query_pairs() const;
  // Appends pairs to the query with form-urlencoded encoding, as
  // URLSearchParams.append does; the href is updated.
  void append_query_pairs(const QueryPairs& pairs);

  // Special schemes and their default ports.
  static bool is_special_scheme(std::string_view scheme);
  static std::optional<std::uint16_t> default_port(std::string_view scheme);

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class UrlParser;
  void reserialize();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  HostKind host_kind_ = HostKind::None;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_segments_;  // non-opaque path
  std::string opaque_path_text_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// application/x-www-form-urlencoded.
QueryPairs form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(const QueryPairs& pairs);

}  // namespace trellis
