// application/x-www-form-urlencoded parsing and serialising, by table.
#include <gtest/gtest.h>

#include <string>

#include "trellis/url.hpp"

namespace {

using trellis::QueryPairs;

// QueryPairs compare in order and keep duplicates, so "a=1&a=2" must give both pairs, first to
// last.
struct ParseCase {
  std::string input;
  QueryPairs expected;
};

// Empty pieces between ampersands vanish, only the first "=" splits, "+" becomes a space while
// "%2B" stays a plus, and escapes without two hex digits stay as written.
TEST(FormUrlencoded, ParseTable) {
  using namespace std::string_literals;
  const ParseCase cases[] = {
      {"", {}},
      {"a=b", {{"a", "b"}}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"&&a=b&&", {{"a", "b"}}},
      {"a", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"=", {{"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%2B=%2b+", {{"+", "+ "}}},
      {"%41%3d=%26", {{"A=", "&"}}},
      {"%zz=%4&%=%%", {{"%zz", "%4"}, {"%", "%%"}}},
      {"k=%E2%82%AC", {{"k", "\xE2\x82\xAC"}}},
      // Percent-decoded bytes that are not UTF-8 become U+FFFD.
      {"%FF=%C3", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
      {"\xFF=1", {{"\xEF\xBF\xBD", "1"}}},
      {"a=%00", {{"a", "\0"s}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) {
    // The input is printed on failure, since the tables hold bytes that are hard to read in a
    // diff.
    EXPECT_EQ(trellis::form_urlencoded_parse(c.input), c.expected) << "input: " << c.input;
  }
}

struct SerializeCase {
  QueryPairs pairs;
  std::string expected;
};

// A space becomes "+" and a literal plus becomes "%2B", which is what lets parsing tell the two
// apart again.
TEST(FormUrlencoded, SerializeTable) {
  using namespace std::string_literals;
  const SerializeCase cases[] = {
      {{}, ""},
      {{{"a", "b"}}, "a=b"},
      {{{"", ""}}, "="},
      {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {{{"a b", "c+d"}}, "a+b=c%2Bd"},
      // Only alphanumerics and *-._ stay as they are.
      {{{"*-._", "!'()~"}}, "*-._=%21%27%28%29%7E"},
      {{{"&=", "%#"}}, "%26%3D=%25%23"},
      {{{"/?:@", "[]"}}, "%2F%3F%3A%40=%5B%5D"},
      {{{"\xC3\xA9", "\xE2\x82\xAC"}}, "%C3%A9=%E2%82%AC"},
      {{{"\0"s, "\x7F"}}, "%00=%7F"},
      // Malformed UTF-8 is taken as U+FFFD.
      {{{"\xFF", "a\xC3"}}, "%EF%BF%BD=a%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trellis::form_urlencoded_serialize(c.pairs), c.expected) << "expected: " << c.expected;
  }
}

// The lists hold what serialising must escape to survive: empty names, "+", "%", "=", "&", NUL,
// tab, newline and four-byte UTF-8; all are well-formed UTF-8, since malformed bytes would come
// back as U+FFFD.
TEST(FormUrlencoded, SerializeThenParseGivesThePairsBack) {
  using namespace std::string_literals;
  const QueryPairs lists[] = {
      {{"a", "b"}},
      {{"", ""}, {"", ""}},
      {{"a b+c", "x=y&z"}, {"%41", "%%"}},
      {{"\xF0\x9F\x98\x80", "\xE2\x98\x83 snow"}, {"tab\t", "nl\n"}},
      {{"\0"s, "\0\0"s}},
  };
  for (const auto& pairs : lists) {
    const std::string text = trellis::form_urlencoded_serialize(pairs);
    EXPECT_EQ(trellis::form_urlencoded_parse(text), pairs) << "serialised as: " << text;
  }
}

}  // namespace
