// The deep-link event's payload: exactly one JSON array of absolute URL
// strings, or nothing at all.
#include <gtest/gtest.h>

#include "deep_link_payload.hpp"

namespace sorrelkite {
namespace {

// A row holds the payload text and either the hrefs it must yield, in order, or nullopt when the
// whole payload must be refused.
struct PayloadCase {
  std::string payload;
  std::optional<std::vector<std::string>> hrefs;
};

using Hrefs = std::vector<std::string>;

const std::vector<PayloadCase> kPayloads = {
    {"[]", Hrefs{}},
    {" \t\r\n[ \t\r\n] \t\r\n", Hrefs{}},
    {R"(["sorrelkite-desktop://auth?code=a"])", Hrefs{"sorrelkite-desktop://auth?code=a"}},
    {" [ \"https://a.example/x\" ,\n\t\"mailto:b@example.com\" ] ", Hrefs{"https://a.example/x", "mailto:b@example.com"}},
    // Escapes are resolved before the URL is parsed.
    {R"(["sorrelkite-desktop:\/\/auth?code=\u0041b"])", Hrefs{"sorrelkite-desktop://auth?code=Ab"}},
    {R"(["HTTPS://A.EXAMPLE"])", Hrefs{"https://a.example/"}},
    // Not one array of strings.
    {"", std::nullopt},
    {" \n\t ", std::nullopt},
    {"null", std::nullopt},
    {R"("https://a.example/")", std::nullopt},
    {R"({"url":"https://a.example/"})", std::nullopt},
    {R"(["https://a.example/", 1])", std::nullopt},
    {R"(["https://a.example/", null])", std::nullopt},
    {R"([["https://a.example/"]])", std::nullopt},
    {R"([{"u":"https://a.example/"}])", std::nullopt},
    {R"(["https://a.example/",])", std::nullopt},
    {R"([,"https://a.example/"])", std::nullopt},
    {R"(["https://a.example/" "https://b.example/"])", std::nullopt},
    {R"(["https://a.example/")", std::nullopt},
    {R"(["https://a.example/"] x)", std::nullopt},
    {R"(["https://a.example/"][])", std::nullopt},
    {R"(["https://a.example/"],)", std::nullopt},
    {"[\"https://a.example/\"]\v", std::nullopt},
    {"\v[]", std::nullopt},
    {"\xEF\xBB\xBF[]", std::nullopt},
    {"[] /* c */", std::nullopt},
    {"['https://a.example/']", std::nullopt},
    {"[\"https://a.example/\x01\"]", std::nullopt},
    {"[\"\xff\"]", std::nullopt},
    // One element that is not an absolute URL spoils the whole payload.
    {R"(["sorrelkite-desktop://auth?code=abcdefghijklmnop", "not a url"])", std::nullopt},
    {R"(["/relative/path"])", std::nullopt},
    {R"([""])", std::nullopt},
    {R"(["https://exa mple.com/"])", std::nullopt},
};

TEST(DeepLinkPayload, ReaderTable) {
  for (const auto& c : kPayloads) {
    auto urls = read_deep_link_payload(c.payload);
    if (!c.hrefs) {
      EXPECT_FALSE(urls.has_value()) << "accepted: " << c.payload;
      continue;
    }
    // ASSERT stops at the first wrongly refused payload, because the loop below dereferences urls.
    ASSERT_TRUE(urls.has_value()) << "refused: " << c.payload;
    Hrefs got;
    // Comparing hrefs rather than raw strings makes the normalization visible in the expectations.
    for (const auto& u : *urls) got.push_back(u.href());
    EXPECT_EQ(got, *c.hrefs) << c.payload;
  }
}

TEST(DeepLinkPayload, DeepNestingIsRefusedWithoutRecursion) {
  // 200000 brackets deep, the reader must return a refusal rather than run out of stack. A nested
  // array is never valid anyway, as the [["..."]] row shows.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  EXPECT_FALSE(read_deep_link_payload(deep).has_value());
}

}  // namespace
}  // namespace sorrelkite
