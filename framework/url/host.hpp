// Private to the URL library: the host parser (domains, IPv4, IPv6 and
// opaque hosts) and the serialised form each kind of host takes.
#pragma once

#include <string>
#include <string_view>

#include "trellis/result.hpp"
#include "trellis/url.hpp"

namespace trellis::url_detail {

struct ParsedHost {
  HostKind kind = HostKind::None;
  std::string serialized;  // IPv6 in brackets
};

// `is_opaque` is true for URLs whose scheme is not special: their hosts are
// kept (percent-encoded) rather than interpreted as network names.
Result<ParsedHost> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace trellis::url_detail
