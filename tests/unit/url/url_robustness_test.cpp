// Pseudo-random byte strings (fixed seed, so failures reproduce) fed to the
// parser with and without bases. Run under ASan/UBSan this shows that no
// input crashes it; each parse must come back as a URL or as an error.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "trellis/url.hpp"

namespace {

using namespace std::string_literals;
using trellis::Url;

// Pieces that steer the parser into its less travelled states, mixed with
// single arbitrary bytes.
const std::vector<std::string> kPieces = {
    "http:", "https://", "file:", "blob:", "sc:", "ws://", "//", "/", "\\", "@", ":", ":@", "[", "]", "::",
    ".", "..", "%2e", "%2E.", "%", "%4", "%41", "%ff", "%c3%a9", "0x", "0X1f", "08", "255", "4294967296",
    "1.2.3.4", "xn--", "xn--n3h", "?", "#", "C:", "c|", "|", "localhost", "a", "Z", "1", " ", "\t", "\n",
    "\0"s, "\x7F", "\xC3\xA9", "\xE2\x98\x83", "\xEF\xBC\x8E", "\xE3\x80\x82", "\xC3\x9F", "\xE2\x80\x8D",
    "\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F", "&", "=", "+", "'", "^",
};

std::vector<std::string> corpus() {
  std::mt19937 rng(0x5eed2024u);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> coin(0, 3);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; ++i) {
    std::string input;
    const int n = length(rng);
    for (int k = 0; k < n; ++k) {
      if (coin(rng) == 0) {
        input.push_back(static_cast<char>(byte(rng)));
      } else {
        input += kPieces[piece(rng)];
      }
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

bool is_ascii(const std::string& s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

TEST(UrlRobustness, RandomBytesGiveAUrlOrAnError) {
  std::vector<Url> bases;
  for (const char* text : {"http://user:pw@example.com:8080/a/b?q#f", "file:///C:/dir/file", "sc://h/p/q",
                           "about:blank", "blob:https://h/uuid"}) {
    auto base = Url::parse(text);
    ASSERT_TRUE(base.has_value()) << text;
    bases.push_back(*base);
  }
  std::size_t parsed = 0;
  std::size_t failed = 0;
  for (const auto& input : corpus()) {
    std::vector<const Url*> choices = {nullptr};
    for (const auto& base : bases) choices.push_back(&base);
    for (const Url* base : choices) {
      const auto url = Url::parse(input, base);
      if (url) {
        ++parsed;
        // Exercise the derived views too; they must not trip the sanitisers.
        (void)url->origin().serialize();
        (void)url->query_pairs();
      } else {
        ++failed;
        ASSERT_FALSE(url.error().message.empty());
      }
    }
  }
  // Both outcomes must be reached, or the corpus is not testing much.
  EXPECT_GT(parsed, 1000u);
  EXPECT_GT(failed, 1000u);
}

// A serialised URL is ASCII and parses back to itself.
TEST(UrlRobustness, HrefIsAsciiAndStable) {
  const auto base = Url::parse("http://example.com/a/b?q#f");
  ASSERT_TRUE(base.has_value());
  const Url* const choices[] = {nullptr, &*base};
  for (const auto& input : corpus()) {
    for (const Url* b : choices) {
      const auto url = Url::parse(input, b);
      if (!url) continue;
      ASSERT_TRUE(is_ascii(url->href())) << url->href();
      const auto again = Url::parse(url->href());
      ASSERT_TRUE(again.has_value()) << url->href() << ": " << again.error().message;
      EXPECT_EQ(again->href(), url->href());
    }
  }
}

}  // namespace
