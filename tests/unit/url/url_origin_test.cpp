// Origins of URLs: which schemes give tuples, how blob: URLs inherit, and
// when two origins are the same.
#include <gtest/gtest.h>

#include <string>

#include "trellis/url.hpp"

namespace {

using trellis::HostKind;
using trellis::Origin;
using trellis::Url;

// A parse failure is recorded as a test failure, and a default Origin is returned so that the rest
// of the table still runs.
Origin origin_of(const std::string& input) {
  auto url = Url::parse(input);
  EXPECT_TRUE(url.has_value()) << input;
  return url ? url->origin() : Origin{};
}

struct SerializeCase {
  std::string input;
  std::string expected;
};

TEST(UrlOrigin, SerializationTable) {
  const SerializeCase cases[] = {
      {"https://example.com/x?y#z", "https://example.com"},
      {"HTTPS://User:Pw@EXAMPLE.com/", "https://example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"ws://h:80/", "ws://h"},
      {"wss://h:443/", "wss://h"},
      {"ftp://h:21/", "ftp://h"},
      {"http://0x7f.1/", "http://127.0.0.1"},
      {"http://[0:0::1]:81/", "http://[::1]:81"},
      {"blob:https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f", "https://whatwg.org"},
      {"blob:http://h:8080/x", "http://h:8080"},
      // Only web origins carry over from a blob: URL's path.
      {"blob:ftp://h/x", "null"},
      {"blob:ws://h/x", "null"},
      {"blob:blob:https://h/", "null"},
      {"blob:file:///x", "null"},
      {"blob:not a url", "null"},
      {"blob:", "null"},
      {"file:///etc/passwd", "null"},
      {"file://server/share", "null"},
      {"data:text/plain,x", "null"},
      {"about:blank", "null"},
      {"sc://host/", "null"},
      {"javascript:alert(1)", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_of(c.input).serialize(), c.expected) << c.input;
  }
}

// The tuple holds the port only when it is not the scheme's default, and an IPv6 host keeps its
// brackets.
TEST(UrlOrigin, TupleCarriesHostKindAndExplicitPort) {
  struct KindCase {
    std::string input;
    HostKind kind;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  const KindCase cases[] = {
      {"http://example.org/", HostKind::Domain, "example.org", std::nullopt},
      {"http://10.0.0.1:81/", HostKind::Ipv4, "10.0.0.1", 81},
      {"https://[2001:db8::1]/", HostKind::Ipv6, "[2001:db8::1]", std::nullopt},
      {"wss://h:444/", HostKind::Domain, "h", 444},
  };
  for (const auto& c : cases) {
    const Origin origin = origin_of(c.input);
    EXPECT_FALSE(origin.opaque) << c.input;
    EXPECT_EQ(origin.host_kind, c.kind) << c.input;
    EXPECT_EQ(origin.host, c.host) << c.input;
    EXPECT_EQ(origin.port, c.port) << c.input;
  }
}

struct SameCase {
  std::string a;
  std::string b;
  bool same;
};

// Case folding is applied to hosts but a trailing dot is not removed, so "H." differs from "h";
// equal numeric forms of one address match; opaque origins never match, even for identical text;
// blob: takes its inner URL's origin.
TEST(UrlOrigin, SameOriginTable) {
  const SameCase cases[] = {
      {"http://h/a", "http://h:80/b?c#d", true},
      {"http://h/", "http://H./", false},
      {"http://h/", "http://H/", true},
      {"http://h/", "https://h/", false},
      {"http://h/", "http://h:81/", false},
      {"http://a.h/", "http://h/", false},
      {"http://127.0.0.1/", "http://0x7f000001/", true},
      {"http://[::1]/", "http://[0:0:0:0:0:0:0:1]/", true},
      {"blob:https://h/uuid", "https://h/other", true},
      {"blob:https://h/uuid", "http://h/", false},
      {"data:,x", "data:,x", false},
      {"file:///a", "file:///a", false},
      {"sc://h/", "sc://h/", false},
  };
  for (const auto& c : cases) {
    const Origin a = origin_of(c.a);
    const Origin b = origin_of(c.b);
    // Both directions are checked, so same_origin must be symmetric.
    EXPECT_EQ(a.same_origin(b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(b.same_origin(a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(UrlOrigin, HostsOfDifferentKindsDiffer) {
  Origin domain;
  domain.opaque = false;
  domain.scheme = "http";
  domain.host = "1.2.3.4";
  domain.host_kind = HostKind::Domain;
  Origin ipv4 = domain;
  ipv4.host_kind = HostKind::Ipv4;
  // The reflexive check shows that the mismatch below comes from host_kind alone.
  EXPECT_TRUE(ipv4.same_origin(ipv4));
  EXPECT_FALSE(domain.same_origin(ipv4));
}

}  // namespace
