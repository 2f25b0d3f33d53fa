// Reading a URL's query as form pairs and appending to it.
#include <gtest/gtest.h>

#include <string>

#include "trellis/url.hpp"

namespace {

using trellis::QueryPairs;
using trellis::Url;

// Turns a parse failure into an exception, so a bad table row fails the test with its input named
// instead of dereferencing an empty result.
Url parse_or_die(const std::string& input) {
  auto url = Url::parse(input);
  if (!url) throw std::runtime_error("test URL failed to parse: " + input);
  return *url;
}

struct ReadCase {
  std::string input;
  QueryPairs expected;
};

TEST(UrlQueryPairs, ReadTable) {
  // Rows cover an absent and an empty query (both give no pairs), repeated keys kept in order, '+'
  // and percent-decoding with the fragment left out, an invalid escape like "%zz" kept literally,
  // a key with no '=' getting an empty value, and a non-special scheme.
  const ReadCase cases[] = {
      {"http://h/", {}},
      {"http://h/?", {}},
      {"http://h/?a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"http://h/?q=%E2%82%AC+x#a=b", {{"q", "\xE2\x82\xAC x"}}},
      {"http://h/?q=\xE2\x82\xAC", {{"q", "\xE2\x82\xAC"}}},
      {"http://h/?%zz", {{"%zz", ""}}},
      {"http://h/?a b", {{"a b", ""}}},
      {"sc:opaque?x=y", {{"x", "y"}}},
  };
  for (const auto& c : cases) {
    // Streaming the input into the failure message identifies which row failed.
    EXPECT_EQ(parse_or_die(c.input).query_pairs(), c.expected) << c.input;
  }
}

struct AppendCase {
  std::string input;
  QueryPairs pairs;
  std::string expected_href;
};

TEST(UrlQueryPairs, AppendTable) {
  // Empty segments are dropped on re-encoding, so "?&&x&" becomes "x=" before "y=1"; a fragment
  // stays after the new query, and '&', '=', '#', '?' in pairs are escaped.
  const AppendCase cases[] = {
      {"http://h/p", {{"a", "b"}}, "http://h/p?a=b"},
      {"http://h/p?x=1", {{"y", "2 3"}}, "http://h/p?x=1&y=2+3"},
      {"http://h/p?", {{"", ""}}, "http://h/p?="},
      {"http://h/p#frag", {{"k", "\xC3\xA9"}}, "http://h/p?k=%C3%A9#frag"},
      {"http://h/?a=1", {{"&", "="}, {"#", "?"}}, "http://h/?a=1&%26=%3D&%23=%3F"},
      // The existing query is re-written in form encoding, as
      // URLSearchParams does: the space becomes '+', '~' is escaped.
      {"http://h/p?a=b ~", {{"c", "d"}}, "http://h/p?a=b+%7E&c=d"},
      {"http://h/p?&&x&", {{"y", "1"}}, "http://h/p?x=&y=1"},
      {"mailto:a@b", {{"subject", "hi there"}}, "mailto:a@b?subject=hi+there"},
      {"sc://h/p", {{"a", "'"}}, "sc://h/p?a=%27"},
      // Appending nothing leaves the URL exactly as it was.
      {"http://h/p?a b", {}, "http://h/p?a%20b"},
      {"http://h/p", {}, "http://h/p"},
      {"http://h/p?", {}, "http://h/p?"},
  };
  for (const auto& c : cases) {
    Url url = parse_or_die(c.input);
    url.append_query_pairs(c.pairs);
    EXPECT_EQ(url.href(), c.expected_href) << c.input;
    // The href must stay a faithful serialisation of the parts.
    auto reparsed = Url::parse(url.href());
    ASSERT_TRUE(reparsed.has_value()) << url.href();
    EXPECT_EQ(reparsed->href(), url.href());
    EXPECT_EQ(reparsed->query(), url.query());
  }
}

TEST(UrlQueryPairs, AppendedPairsReadBackInOrder) {
  Url url = parse_or_die("https://example.com/search?lang=en");
  // Values holding '&', '=', '+' and '%', plus a non-ASCII key, must decode back unchanged after
  // the existing "lang" pair.
  const QueryPairs added = {{"q", "a&b=c"}, {"q", "+ %"}, {"\xE2\x98\x83", ""}};
  url.append_query_pairs(added);
  QueryPairs expected = {{"lang", "en"}};
  expected.insert(expected.end(), added.begin(), added.end());
  EXPECT_EQ(url.query_pairs(), expected);
  // Checking the path and the absent fragment shows the append changes only the query.
  EXPECT_EQ(url.path(), "/search");
  EXPECT_FALSE(url.fragment().has_value());
}

}  // namespace
