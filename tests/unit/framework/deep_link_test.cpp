// The deep-link extension: its settings, the registration of its schemes,
// the launch URLs it reports and the event that a later launch's URLs
// become, on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "trellis/events.hpp"
#include "trellis/extensions.hpp"
#include "trellis/headless.hpp"

#include "headless_app_test.hpp"

namespace {

namespace hl = trellis::headless;
using nlohmann::json;

// Adds the deep-link settings only when they are given. With nullopt, the extension runs with no
// settings key at all.
trellis::AppContext context_with(std::optional<json> settings) {
  trellis::AppContext context;
  context.config.identifier = "org.example.deeplinktest";
  context.config.product_name = "Deep Link Test";
  if (settings) context.config.extensions.emplace("deep-link", std::move(*settings));
  return context;
}

// A builder with the deep-link extension added; without it, the extension's calls fail, as a later
// test shows.
trellis::AppBuilder with_deep_link() {
  auto builder = trellis::app_builder();
  builder.add_extension(trellis::deep_link_extension());
  return builder;
}

// Two schemes, one with capitals, so registration and matching can be seen to lower-case them.
const json kSchemes = {{"desktop", {{"schemes", json::array({"sorrelkite-desktop", "Other-App"})}}}};

class DeepLinkTest : public trellis_test::HeadlessAppTest<> {
 protected:
  // Uses kSchemes unless a test passes other settings, then starts the app through the fixture.
  void build(std::optional<json> settings = kSchemes) { start_app(context_with(std::move(settings)), with_deep_link()); }

  // Every "deep-link://new-url" delivery, with whether it ran on the main thread.
  struct Delivery {
    std::string payload;
    bool on_main_thread;
  };
  // The listener captures the shared vector, so the test reads the same deliveries the callback
  // records. Each entry notes whether the callback ran on the main thread.
  std::shared_ptr<std::vector<Delivery>> listen() {
    auto seen = std::make_shared<std::vector<Delivery>>();
    trellis::listen_event(handle(), "deep-link://new-url", [seen, app = handle()](const trellis::Event& e) {
      seen->push_back({e.payload, trellis::is_main_thread(app)});
    });
    return seen;
  }
};

// Turns URLs into their hrefs so whole lists can be compared.
std::vector<std::string> hrefs(const std::vector<trellis::Url>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(u.href());
  return out;
}

TEST_F(DeepLinkTest, RegistersTheConfiguredSchemesInLowerCase) {
  build();
  // Schemes are registered in settings order, with "Other-App" lowered to "other-app".
  EXPECT_EQ(hl::registered_url_schemes(handle()), (std::vector<std::string>{"sorrelkite-desktop", "other-app"}));
}

TEST_F(DeepLinkTest, WithoutSchemesNothingIsRegisteredAndNoUrlIsReported) {
  // Three ways to configure no schemes: no settings, an empty object, and an empty scheme list.
  for (const auto& settings : {std::optional<json>{}, std::optional<json>{json::object()},
                               std::optional<json>{json{{"desktop", {{"schemes", json::array()}}}}}}) {
    build(settings);
    EXPECT_TRUE(hl::registered_url_schemes(handle()).empty());
    hl::set_launch_arguments(handle(), {"sorrelkite-desktop://auth?code=abcdefghijklmnop"});
    auto urls = trellis::deep_link_current_urls(handle());
    ASSERT_TRUE(urls);
    // The call succeeds but holds no value, even though a URL-like argument is present, because no
    // scheme is configured.
    EXPECT_FALSE(urls->has_value());
    // Each loop pass builds its own app, so the previous one is shut down and released before the
    // next build.
    hl::shutdown(handle());
    app_.reset();
  }
}

TEST_F(DeepLinkTest, MalformedSettingsFailTheBuild) {
  // Refused settings: desktop not an object, schemes not an array, a non-string entry, a scheme
  // starting with a digit, one containing a space, and an empty one.
  for (const json& settings : {json{{"desktop", "sorrelkite-desktop"}},
                               json{{"desktop", {{"schemes", "sorrelkite-desktop"}}}},
                               json{{"desktop", {{"schemes", json::array({42})}}}},
                               json{{"desktop", {{"schemes", json::array({"1abc"})}}}},
                               json{{"desktop", {{"schemes", json::array({"a b"})}}}},
                               json{{"desktop", {{"schemes", json::array({""})}}}}}) {
    // Builds directly instead of through start_app, so the failure is returned and can be
    // inspected.
    auto built = with_deep_link().build(context_with(settings));
    ASSERT_FALSE(built) << settings.dump();
    // Whatever is wrong, the error text names the extension.
    EXPECT_NE(built.error().message.find("deep-link"), std::string::npos) << built.error().message;
  }
}

TEST_F(DeepLinkTest, LaunchUrlsAreTheArgumentsOfTheConfiguredSchemesInOrder) {
  build();
  // Only arguments whose scheme matches a configured one, ignoring case, are kept, in argument
  // order. "OTHER-APP:x" matches without "//" and comes back as "other-app:x".
  // "sorrelkite-desktopx" does not match, because the whole scheme is compared.
  hl::set_launch_arguments(handle(), {"--flag", "sorrelkite-desktop://auth?code=one", "https://example.com/",
                                      "not a url", "OTHER-APP:x", "sorrelkite-desktopx://auth",
                                      "SORRELKITE-DESKTOP://auth?code=two"});
  auto urls = trellis::deep_link_current_urls(handle());
  ASSERT_TRUE(urls) << urls.error().message;
  ASSERT_TRUE(urls->has_value());
  EXPECT_EQ(hrefs(**urls), (std::vector<std::string>{"sorrelkite-desktop://auth?code=one", "other-app:x",
                                                     "sorrelkite-desktop://auth?code=two"}));
}

TEST_F(DeepLinkTest, NoLaunchUrlIsNone) {
  build();
  // No arguments, or no matching ones, gives success with no value rather than an empty list.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--x", "https://example.com/"}}) {
    hl::set_launch_arguments(handle(), args);
    auto urls = trellis::deep_link_current_urls(handle());
    ASSERT_TRUE(urls);
    EXPECT_FALSE(urls->has_value());
  }
}

TEST_F(DeepLinkTest, LaunchUrlsNeedTheExtension) {
  trellis::AppContext context;
  context.config.identifier = "org.example.deeplinktest";
  auto built = trellis::app_builder().build(std::move(context));
  ASSERT_TRUE(built);
  // Without the extension, the call fails outright, unlike the success-without-value cases above.
  EXPECT_FALSE(trellis::deep_link_current_urls(built->handle()));
  // This app was built here, not by the fixture, so the test shuts it down itself.
  hl::shutdown(built->handle());
}

TEST_F(DeepLinkTest, ASecondLaunchsUrlsBecomeOneEventWithAJsonArray) {
  build();
  auto seen = listen();
  // A later launch passes its arguments and working directory. pump then runs the work queued for
  // the main thread.
  hl::second_launch(handle(), {"--x", "sorrelkite-desktop://auth?code=a%22b", "https://example.com/",
                               "other-app://y"}, "/tmp");
  hl::pump(handle());
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_TRUE((*seen)[0].on_main_thread);
  // The payload is one JSON array of the matching URLs in order, and the percent-encoded quote is
  // kept as sent.
  EXPECT_EQ(json::parse((*seen)[0].payload),
            json::array({"sorrelkite-desktop://auth?code=a%22b", "other-app://y"}));
}

TEST_F(DeepLinkTest, ASecondLaunchWithoutUrlsOfTheSchemesEmitsNothing) {
  build();
  auto seen = listen();
  // Neither an empty argument list nor one without a configured scheme emits anything, not even an
  // empty array.
  hl::second_launch(handle(), {}, "/");
  hl::second_launch(handle(), {"--x", "https://example.com/", "sorrelkite-desktopx://auth"}, "/");
  hl::pump(handle());
  EXPECT_TRUE(seen->empty());
}

TEST_F(DeepLinkTest, ASecondLaunchSeenOffTheMainThreadIsEmittedOnTheMainThread) {
  build();
  auto seen = listen();
  // The worker is joined before the check below, so anything emitted synchronously on the worker
  // thread would already be recorded.
  std::thread worker([this] { hl::second_launch(handle(), {"sorrelkite-desktop://auth?code=x"}, "/"); });
  worker.join();
  EXPECT_TRUE(seen->empty()) << "nothing may be emitted on the worker thread";
  // pump_until runs the main thread's queue until the predicate holds, and returns false if it
  // gives up first.
  ASSERT_TRUE(hl::pump_until(handle(), [&] { return !seen->empty(); })) << "the event never reached the main thread";
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_TRUE((*seen)[0].on_main_thread);
  EXPECT_EQ(json::parse((*seen)[0].payload), json::array({"sorrelkite-desktop://auth?code=x"}));
}

}  // namespace
