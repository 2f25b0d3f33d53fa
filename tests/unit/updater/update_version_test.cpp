// Semantic versions: which texts parse, what they hold, and the order that
// decides whether a release is newer than the running version.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "trellis/semver.hpp"

namespace trellis {

// Failure messages show the version text rather than the object's bytes.
void PrintTo(const SemVer& v, std::ostream* os) { *os << v.to_string(); }

namespace {

struct ValidCase {
  const char* text;
  std::uint64_t major, minor, patch;
  std::vector<std::string> pre, build;
};

TEST(SemVerParse, ValidTextsGiveTheirPartsAndPrintBackUnchanged) {
  const std::vector<ValidCase> cases = {
      {"0.13.1", 0, 13, 1, {}, {}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
      {"1.0.0-x-y--z", 1, 0, 0, {"x-y--z"}, {}},
      {"0.13.1+2", 0, 13, 1, {}, {"2"}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+21AF26D3---117B344092BD", 1, 0, 0, {}, {"21AF26D3---117B344092BD"}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // leading zeros are allowed in build metadata
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVerParse, MalformedTextsAreRefused) {
  const std::vector<const char*> cases = {
      "", "1", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.",
      "01.2.3", "1.02.3", "1.2.03",                       // leading zeros
      "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n",            // no prefix or padding
      "-1.2.3", "1.-2.3", "+1.2.3", "1.2.3a",
      "1.2.3-", "1.2.3+", "1.2.3-+b",                     // empty identifier lists
      "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a.", "1.2.3+.a", // empty identifiers
      "1.2.3-01", "1.2.3-a.00",                           // numeric pre-release with a leading zero
      "1.2.3-a_b", "1.2.3+a_b", "1.2.3-ä", "1.2.3+a+b",   // characters outside [0-9A-Za-z-]
      "18446744073709551616.0.0",                         // one past the largest number
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto v = SemVer::parse(text);
    ASSERT_FALSE(v);
    EXPECT_FALSE(v.error().message.empty());
  }
}

// Each version is lower than every one after it.
TEST(SemVerOrder, AscendingChainIsStrictlyOrderedPairwise) {
  const std::vector<const char*> chain = {
      "0.9.9",
      "0.12.9",
      "0.13.0+99",
      "0.13.1-rc.1",
      "0.13.1-rc.1+5",
      "0.13.1",
      "0.13.1+2",
      "0.13.1+10",       // numeric build identifiers by value
      "0.13.1+10.a",     // a longer list is higher when all before are equal
      "0.13.1+a",        // alphanumeric above numeric
      "0.13.1+b",
      "0.13.2-beta.1",
      "0.13.2",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.99999999999999999999",
      "1.0.0-rc.100000000000000000000",  // numbers beyond 64 bits still by value
      "1.0.0-rc.a",
      "1.0.0",
      "1.0.1",
      "1.1.0",
      "2.0.0",
      "10.0.0",
  };
  std::vector<SemVer> versions;
  for (const char* text : chain) {
    auto v = SemVer::parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error().message;
    versions.push_back(*v);
  }
  for (std::size_t i = 0; i < versions.size(); ++i) {
    EXPECT_EQ(versions[i], versions[i]) << chain[i];
    for (std::size_t j = i + 1; j < versions.size(); ++j) {
      EXPECT_LT(versions[i], versions[j]) << chain[i] << " < " << chain[j];
      EXPECT_GT(versions[j], versions[i]) << chain[j] << " > " << chain[i];
      EXPECT_NE(versions[i], versions[j]) << chain[i] << " != " << chain[j];
    }
  }
}

TEST(SemVerOrder, EqualPrecedenceAndEqualBuildCompareEqual) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"0.13.1+01", "0.13.1+1"},  // numeric build identifiers ignore leading zeros
      {"1.0.0-rc.1+build.007", "1.0.0-rc.1+build.7"},
      {"2.3.4", "2.3.4"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    auto va = SemVer::parse(a);
    auto vb = SemVer::parse(b);
    ASSERT_TRUE(va && vb);
    EXPECT_EQ(*va, *vb);
    EXPECT_FALSE(*va < *vb);
    EXPECT_FALSE(*vb < *va);
  }
}

}  // namespace
}  // namespace trellis
