// The embedded page as the application's scheme serves it.
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "core/app_scheme.hpp"

namespace sorrelkite {
namespace {

TEST(AppSchemePages, IndexIsServedAsHtmlAndNothingElseIs) {
  std::optional<trellis::AppContext> ctx;
  build_app_context(embedded_page_store_description(), ctx);
  // Stops the test if the build left the optional empty, because the dereferences below need a
  // value.
  ASSERT_TRUE(ctx);
  auto page = trellis::answer_app_scheme_request(ctx->assets.get(), "/index.html");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_EQ(page->body.size(), 116u);
  // The scheme keeps the store's exact-path rule. Every path other than the one stored page is
  // refused, and that includes a favicon request.
  for (const char* path : {"/", "/index.htm", "index.html", "/index.html/", "/favicon.ico"}) {
    auto refused = trellis::answer_app_scheme_request(ctx->assets.get(), path);
    EXPECT_FALSE(refused) << path;
  }
}

}  // namespace
}  // namespace sorrelkite
