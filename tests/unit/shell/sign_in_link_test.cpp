// Which deep links carry a sign-in code, and which code.
#include <gtest/gtest.h>

#include "sign_in_link.hpp"

namespace sorrelkite {
namespace {

// k16 and k128 sit at the accepted length bounds; k15 and k129 are one character outside them.
const std::string k16 = "abcdefghijklmnop";
const std::string k15 = k16.substr(0, 15);
// 64 + 62 + 2 = 128 characters, using letters, digits, '-' and '_'.
const std::string k128 = std::string(64, 'A') + std::string(62, '7') + "-_";
const std::string k129 = k128 + "x";

// One table row: a link and the code expected from it, or nullopt when the link carries none.
struct LinkCase {
  std::string link;
  std::optional<std::string> code;
};

// The scheme matches whatever its case, but the host must be exactly lower-case auth after '//'.
// Percent escapes in the query are decoded before the length and alphabet checks. The first code
// pair decides, and a fragment never counts.
const std::vector<LinkCase> kLinks = {
    {"sorrelkite-desktop://auth?code=" + k16, k16},
    {"sorrelkite-desktop://auth?code=" + k15, std::nullopt},
    {"sorrelkite-desktop://auth?code=" + k128, k128},
    {"sorrelkite-desktop://auth?code=" + k129, std::nullopt},
    {"sorrelkite-desktop://auth?code=Az09-_Az09-_Az09-_", "Az09-_Az09-_Az09-_"},
    // Characters outside the alphabet, written plainly or escaped.
    {"sorrelkite-desktop://auth?code=" + k16 + ".", std::nullopt},
    {"sorrelkite-desktop://auth?code=" + k16 + "=", std::nullopt},
    {"sorrelkite-desktop://auth?code=" + k16 + "~", std::nullopt},
    {"sorrelkite-desktop://auth?code=" + k16 + "+", std::nullopt},
    {"sorrelkite-desktop://auth?code=" + k16 + "%20", std::nullopt},
    {"sorrelkite-desktop://auth?code=" + k16 + "%2E", std::nullopt},
    {"sorrelkite-desktop://auth?code=" + k16 + "%C3%A9", std::nullopt},
    {"sorrelkite-desktop://auth?code=" + k16 + "%ZZ", std::nullopt},
    {"sorrelkite-desktop://auth?code=", std::nullopt},
    {"sorrelkite-desktop://auth?code", std::nullopt},
    // Escapes that decode into the alphabet count as those characters.
    {"sorrelkite-desktop://auth?code=%41%62" + k15 + "%5f%2D", "Ab" + k15 + "_-"},
    // 16 characters once decoded, though longer as written.
    {"sorrelkite-desktop://auth?code=" + k15 + "%61", k15 + "a"},
    // Scheme and host.
    {"SORRELKITE-DESKTOP://auth?code=" + k16, k16},
    {"Sorrelkite-Desktop://auth?code=" + k16, k16},
    {"sorrelkite-desktop://AUTH?code=" + k16, std::nullopt},
    {"sorrelkite-desktop://Auth?code=" + k16, std::nullopt},
    {"sorrelkite-desktop://%61uth?code=" + k16, std::nullopt},
    {"sorrelkite-desktop:auth?code=" + k16, std::nullopt},
    {"sorrelkite-desktop:/auth?code=" + k16, std::nullopt},
    {"sorrelkite-desktop:///auth?code=" + k16, std::nullopt},
    {"sorrelkite-desktop://auth.?code=" + k16, std::nullopt},
    {"sorrelkite-desktop://other?code=" + k16, std::nullopt},
    {"https://auth/?code=" + k16, std::nullopt},
    {"sorrelkite-desktopx://auth?code=" + k16, std::nullopt},
    // Path, port, user information and fragment do not matter.
    {"sorrelkite-desktop://user:pw@auth:8080/some/path?code=" + k16 + "#frag", k16},
    {"sorrelkite-desktop://auth/?code=" + k16 + "#code=" + k15, k16},
    // Pairs: the first "code" pair decides.
    {"sorrelkite-desktop://auth?state=1&&x&code=" + k16 + "&more", k16},
    {"sorrelkite-desktop://auth?code=" + k16 + "&code=" + k15, k16},
    {"sorrelkite-desktop://auth?code=" + k15 + "&code=" + k16, std::nullopt},
    {"sorrelkite-desktop://auth?code&code=" + k16, std::nullopt},
    {"sorrelkite-desktop://auth?%63ode=" + k16, k16},
    {"sorrelkite-desktop://auth?co%64e=" + k16, k16},
    {"sorrelkite-desktop://auth?Code=" + k16, std::nullopt},
    {"sorrelkite-desktop://auth?code+=" + k16, std::nullopt},
    {"sorrelkite-desktop://auth?codes=" + k16, std::nullopt},
    {"sorrelkite-desktop://auth", std::nullopt},
    {"sorrelkite-desktop://auth#code=" + k16, std::nullopt},
};

// Every link must parse as a URL first, so a failing row is about the code rule, not parsing.
TEST(SignInLink, CodeTable) {
  for (const auto& c : kLinks) {
    auto url = trellis::Url::parse(c.link);
    ASSERT_TRUE(url) << c.link << ": " << url.error().message;
    EXPECT_EQ(sign_in_code_of(*url), c.code) << c.link;
  }
}

TEST(SignInLink, CodeCharactersAndLengths) {
  EXPECT_TRUE(is_sign_in_code(k16));
  EXPECT_TRUE(is_sign_in_code(k128));
  EXPECT_FALSE(is_sign_in_code(k15));
  EXPECT_FALSE(is_sign_in_code(k129));
  // Tries every byte value as the 16th character. The c < 128 term keeps the expectation
  // independent of how std::isalnum treats bytes above 127.
  for (int c = 0; c < 256; ++c) {
    std::string code = k15 + static_cast<char>(c);
    bool alphabet = std::isalnum(c) || c == '-' || c == '_';
    EXPECT_EQ(is_sign_in_code(code), alphabet && c < 128) << "character " << c;
  }
}

}  // namespace
}  // namespace sorrelkite
