// The application scheme's answers: a stored page with the media type of its
// name, exactly at its path; a not-found error for anything else.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/app_scheme.hpp"

namespace {

// A minimal store over a map from path to page text. get copies the text into bytes on each call.
// list and policy_hashes return nothing, because the scheme answer uses only get.
class MapStore final : public trellis::AssetStore {
 public:
  explicit MapStore(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  void setup(trellis::App&) override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    // std::map::find matches exactly and with case, so any path tolerance seen in the scheme tests
    // would have to come from the scheme code itself.
    auto it = pages_.find(std::string(path));
    if (it == pages_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const override { return {}; }
  std::vector<std::string_view> policy_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> pages_;
};

// One page for each media type under test. The .bin name and the extensionless LICENSE both have
// to fall back to the generic binary type.
const MapStore kStore({{"/index.html", "<p>page</p>"},
                       {"/app.js", "1;"},
                       {"/style.css", "p{}"},
                       {"/logo.svg", "<svg/>"},
                       {"/data.bin", "\x01"},
                       {"/LICENSE", "text"}});

TEST(AppScheme, AnswersAStoredPageWithTheTypeOfItsName) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The media type follows the name's extension. An unknown extension and a missing extension both
  // give application/octet-stream.
  for (auto c : {Case{"/index.html", "text/html"}, Case{"/app.js", "text/javascript"}, Case{"/style.css", "text/css"},
                 Case{"/logo.svg", "image/svg+xml"}, Case{"/data.bin", "application/octet-stream"},
                 Case{"/LICENSE", "application/octet-stream"}}) {
    auto answer = trellis::answer_app_scheme_request(&kStore, c.path);
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
    EXPECT_EQ(answer->mime_type, c.type) << c.path;
    // The body must equal the stored bytes unchanged.
    EXPECT_EQ(answer->body, *kStore.get(c.path)) << c.path;
  }
}

TEST(AppScheme, RefusesEveryOtherPathAsNotFound) {
  // A dot-dot segment and a query string are neither resolved nor stripped before the lookup, so
  // they miss like any other unknown path.
  for (const char* path : {"/", "", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/../index.html",
                           "/index.html?x=1", "/missing.html"}) {
    auto answer = trellis::answer_app_scheme_request(&kStore, path);
    ASSERT_FALSE(answer) << path;
    // Every refusal is a not-found error, which the message must say.
    EXPECT_NE(answer.error().message.find("not found"), std::string::npos) << answer.error().message;
  }
}

TEST(AppScheme, WithoutAStoreNothingIsServed) {
  // With a null store, the answer is an error, not a page.
  EXPECT_FALSE(trellis::answer_app_scheme_request(nullptr, "/index.html"));
}

}  // namespace
