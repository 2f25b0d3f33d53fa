// Inputs the conformance data does not reach: raw bytes that are not UTF-8,
// embedded NULs, numbers too large for their fields, very long input, and
// the accessors that the JavaScript getters do not show directly.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trellis/url.hpp"

namespace {

using namespace std::string_literals;
using trellis::HostKind;
using trellis::Url;

// When href is empty the input must fail to parse.
struct Case {
  std::string input;
  std::optional<std::string> href;  // none: must fail
};

// Each maximal bad UTF-8 sequence becomes one U+FFFD, so an encoded surrogate gives three; leading
// controls including NUL are stripped, NUL in a path is escaped, NUL in a scheme or host fails,
// and a leading byte order mark is not stripped.
TEST(UrlParseEdges, ByteTable) {
  const Case cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/\xC3", "http://h/%EF%BF%BD"},
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xF0\x9F\x98\x80", "http://h/%F0%9F%98%80"},
      {"http://h/?\xC3(", "http://h/?%EF%BF%BD("},
      {"http://h/#\xE2\x82", "http://h/#%EF%BF%BD"},
      {"sc:\xFF", "sc:%EF%BF%BD"},
      {"http://h/a\0b"s, "http://h/a%00b"},
      {"\0\0http://h/\0"s, "http://h/"},
      {"ht\0tp://h/"s, std::nullopt},
      {"http://h\0/"s, std::nullopt},
      {"sc://h\0/"s, std::nullopt},
      {"http://h%00/", std::nullopt},
      {"http://\xFF/", std::nullopt},
      {"http://%FF/", std::nullopt},
      {"http://a\xC3\xA9.com/", "http://xn--a-bga.com/"},
      {"\xEF\xBB\xBFhttp://h/", std::nullopt},
      {"", std::nullopt},
      {"\x01\x02 ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    if (!c.href) {
      // The byte count is printed because NULs and control bytes do not show in the message.
      EXPECT_FALSE(url.has_value()) << "input of " << c.input.size() << " bytes: " << c.input;
      // error() is read only when parsing really failed.
      if (!url) {
        EXPECT_FALSE(url.error().message.empty());
      }
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), *c.href) << c.input;
  }
}

TEST(UrlParseEdges, NumberTable) {
  const Case cases[] = {
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", std::nullopt},
      {"http://h:0000000000000000080/", "http://h/"},
      {"http://h:99999999999999999999999/", std::nullopt},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", std::nullopt},
      {"http://1.2.3.99999999999999999999/", std::nullopt},
      {"http://0xffffffffffffffffffff/", std::nullopt},
      {"http://1.16777215/", "http://1.255.255.255/"},
      {"http://1.16777216/", std::nullopt},
      {"http://0x7f.0.0.01/", "http://127.0.0.1/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://[::1.2.3.4]/", "http://[::102:304]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
      {"http://[::1.2.3.256]/", std::nullopt},
      {"http://[1::2::3]/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    // The port's leading zeros are accepted, and 80 then drops out as http's default.
    EXPECT_EQ(url->href(), *c.href) << c.input;
  }
}

// Domain conversion choices: non-transitional (sharp s kept), symbols
// allowed, no hyphen rules for ASCII labels, every Unicode full stop a
// label separator, and Punycode labels checked.
TEST(UrlParseEdges, DomainTable) {
  // Fullwidth and ideographic full stops split labels, fullwidth letters fold to lowercase ASCII,
  // an uppercase XN-- label is lowercased, percent escapes in the host are decoded before
  // conversion, and a bare "xn--" label fails.
  const Case cases[] = {
      {"http://fa\xC3\x9F.example/", "http://xn--fa-hia.example/"},
      {"http://\xE2\x98\x83.example/", "http://xn--n3h.example/"},
      {"http://a.b.XN--N3H/", "http://a.b.xn--n3h/"},
      {"http://xn--zca.example/", "http://xn--zca.example/"},
      {"http://ab--c.\xC3\xBC/", "http://ab--c.xn--tda/"},
      {"http://-x-.\xC3\xBC/", "http://-x-.xn--tda/"},
      {"http://EXAMPLE\xEF\xBC\x8E\x63om/", "http://example.com/"},
      {"http://a\xE3\x80\x82\x62/", "http://a.b/"},
      {"http://\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3.com/", "http://abc.com/"},
      {"http://a.xn--/", std::nullopt},
      {"http://a.xn--pokxncvks/", std::nullopt},
      {"http://\xEF\xBF\xBD/", std::nullopt},
      {"http://a\xC2\xA0\x62/", std::nullopt},
      {"http://%E2%98%83/", "http://xn--n3h/"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), *c.href) << c.input;
  }
}

// Path normalisation, including a hostless path that starts with an empty
// segment: its href needs "/." so that it does not read back as a host.
TEST(UrlParseEdges, PathTable) {
  // "%2E" counts as a dot in either case; ".." never rises above the root or above a file drive
  // letter, and "|" after a drive letter becomes ":".
  const Case cases[] = {
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
      {"sc:/a/%2E%2e/b", "sc:/b"},
      {"http://h/a/%2e/b/.%2E/c", "http://h/a/c"},
      {"sc://h/a/..", "sc://h/"},
      {"file:///C:/..", "file:///C:/"},
      {"file:///c|/a/../../..", "file:///c:/"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), *c.href) << c.input;
    // Parsing the href again must give the same href and host, which is what the "/." prefix
    // guarantees for the hostless paths.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << url->href();
    EXPECT_EQ(again->href(), url->href());
    EXPECT_EQ(again->host(), url->host());
  }
}

// A 100,000-byte segment is removed by ".." like any other, and a host of 100,000 letters is
// accepted unchanged, so no label length limit applies.
TEST(UrlParseEdges, VeryLongInput) {
  const std::string segment(100000, 'a');
  const auto url = Url::parse("http://h/" + segment + "/../b");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path(), "/b");
  const auto host = Url::parse("http://" + segment + "/");
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->host(), segment);
}

// An absent host (nullopt, kind None) is distinct from an empty one (file URLs, kind Empty, where
// localhost also becomes empty); opaque hosts keep their escapes; "?#" gives an empty query and
// fragment rather than none.
TEST(UrlParseEdges, AccessorsReflectTheParts) {
  struct Parts {
    std::string input;
    std::string scheme;
    std::optional<std::string> host;
    HostKind kind;
    std::optional<std::uint16_t> port;
    bool opaque_path;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  const Parts cases[] = {
      {"HTTP://u:p@Ex.com:8080/a/./b/../c?q=1#f", "http", "ex.com", HostKind::Domain, 8080, false, "/a/c", "q=1",
       "f"},
      {"https://h:443", "https", "h", HostKind::Domain, std::nullopt, false, "/", std::nullopt, std::nullopt},
      {"http://h/?#", "http", "h", HostKind::Domain, std::nullopt, false, "/", "", ""},
      {"file:///C|/x", "file", "", HostKind::Empty, std::nullopt, false, "/C:/x", std::nullopt, std::nullopt},
      {"file://localhost/x", "file", "", HostKind::Empty, std::nullopt, false, "/x", std::nullopt, std::nullopt},
      {"sc://%41b/", "sc", "%41b", HostKind::Opaque, std::nullopt, false, "/", std::nullopt, std::nullopt},
      {"sc:/a", "sc", std::nullopt, HostKind::None, std::nullopt, false, "/a", std::nullopt, std::nullopt},
      {"mailto:x@y?s", "mailto", std::nullopt, HostKind::None, std::nullopt, true, "x@y", "s", std::nullopt},
      {"http://[::ffff:1.2.3.4]:1/", "http", "[::ffff:102:304]", HostKind::Ipv6, 1, false, "/", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->scheme(), c.scheme) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
    EXPECT_EQ(url->query(), c.query) << c.input;
    EXPECT_EQ(url->fragment(), c.fragment) << c.input;
  }
}

// Scheme lookup is case-sensitive, so "HTTP" is neither special nor given a port; file is special
// but has no default port.
TEST(UrlParseEdges, SpecialSchemesAndDefaultPorts) {
  struct SchemeCase {
    std::string scheme;
    bool special;
    std::optional<std::uint16_t> port;
  };
  const SchemeCase cases[] = {
      {"ftp", true, 21},  {"file", true, std::nullopt}, {"http", true, 80},  {"https", true, 443},
      {"ws", true, 80},   {"wss", true, 443},           {"HTTP", false, std::nullopt},
      {"gopher", false, std::nullopt},                  {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Url::is_special_scheme(c.scheme), c.special) << c.scheme;
    EXPECT_EQ(Url::default_port(c.scheme), c.port) << c.scheme;
  }
}

}  // namespace
