// The compiled-in configuration, package information, icon and page store.
#include <gtest/gtest.h>

#include "app_context.hpp"

namespace sorrelkite {
namespace {

// Builds the context from the embedded page store description. build_app_context fills the
// optional it is given instead of returning a value, and each test relies on it being filled.
// Every test calls this, so each one gets its own context and asset store.
trellis::AppContext context() {
  std::optional<trellis::AppContext> out;
  build_app_context(embedded_page_store_description(), out);
  return std::move(*out);
}

// The exact text the store must decode, byte for byte. The size check of 116 bytes below pins the
// same page down a second way.
const std::string kPage =
    "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Sorrelkite</title></head>"
    "<body></body></html>\n";

TEST(EmbeddedPageStore, GetDecodesTheExactPage) {
  auto ctx = context();
  auto page = ctx.assets->get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 116u);
  EXPECT_EQ(std::string(page->begin(), page->end()), kPage);
  // A new buffer every time.
  auto again = ctx.assets->get("/index.html");
  // Two calls return different data pointers, so get decodes into a new vector on each call. A
  // caller may keep or change one result without touching another.
  EXPECT_NE(page->data(), again->data());
}

TEST(EmbeddedPageStore, PathsMatchExactly) {
  auto ctx = context();
  // Lookup is an exact string match. There is no fallback from the root, no case folding, no
  // trimming of a trailing slash and no added leading slash, and the empty path finds nothing.
  for (const char* path : {"/", "/index.htm", "index.html", "/INDEX.HTML", "/index.html/", ""}) {
    EXPECT_FALSE(ctx.assets->get(path).has_value()) << path;
  }
  // The embedded store holds no policy hashes for any path, including the one page it serves.
  for (const char* path : {"/index.html", "/", "/other"}) EXPECT_TRUE(ctx.assets->policy_hashes(path).empty());
  auto list = ctx.assets->list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, "/index.html");
  // list gives the bytes as stored, not the decoded page, so the single entry is shorter than the
  // 116 decoded bytes.
  EXPECT_LT(list[0].second.size(), 116u) << "list gives the stored, compressed bytes";
}

TEST(EmbeddedPageStore, UndecodableBytesGiveNothing) {
  // Four bytes the store cannot decode. get must then return no value, rather than partial bytes
  // or an exception.
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  static const EmbeddedPage pages[] = {{"/bad.html", garbage}};
  // A description whose page list is this one entry and whose other two parts are empty.
  EmbeddedPageStore store({pages, {}, {}});
  EXPECT_FALSE(store.get("/bad.html").has_value());
}

TEST(AppContext, IconIsThe32By32DefaultWindowIcon) {
  auto ctx = context();
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 × 32 pixels at four bytes each (RGBA) gives 4096 bytes.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // Only the decoded window icon is present; no separate icon file is configured.
  EXPECT_FALSE(ctx.app_icon_file.has_value());
}

TEST(AppContext, PackageDetailsAndIdentity) {
  auto ctx = context();
  EXPECT_EQ(ctx.package.name, "Sorrelkite");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 13u);
  EXPECT_EQ(ctx.package.version.patch, 1u);
  EXPECT_TRUE(ctx.package.version.pre.empty());
  EXPECT_TRUE(ctx.package.version.build.empty());
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description, "Sorrelkite for Mac and Windows");
  EXPECT_EQ(ctx.package.package_name, "sorrelkite-desktop");
  EXPECT_EQ(ctx.config.version, "0.13.1");
  EXPECT_EQ(ctx.config.product_name, "Sorrelkite");
  EXPECT_TRUE(ctx.config.declared_windows.empty());
  EXPECT_FALSE(ctx.config.security.freeze_prototype);
  EXPECT_FALSE(ctx.config.security.content_security_policy.has_value());
  EXPECT_TRUE(ctx.config.security.capabilities.empty());
  EXPECT_EQ(ctx.config.build.frontend_dist, "../shell");
  EXPECT_EQ(ctx.config.bundle.icons.front(), "icons/32x32.png");
  // The bundle lists five icons, and the 32x32 PNG comes first.
  EXPECT_EQ(ctx.config.bundle.icons.size(), 5u);
}

TEST(AppContext, ExtensionSettingsHoldDeepLinkAndUpdaterOnly) {
  auto ctx = context();
  const auto& ext = ctx.config.extensions;
  EXPECT_EQ(ext.size(), 2u);
  // Extensions that have no settings get no key in the map, so exactly two keys exist.
  EXPECT_FALSE(ext.count("single-instance") || ext.count("opener") || ext.count("dialog"));
  EXPECT_EQ(ext.at("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["sorrelkite-desktop"]}})"));
  const auto& updater = ext.at("updater");
  EXPECT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_NE(endpoint.find("/downloads/desktop/latest.json"), std::string::npos);
  // Only the key's length is checked, not its content.
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows"), nlohmann::json::parse(R"({"installMode":"passive"})"));
}

}  // namespace
}  // namespace sorrelkite
