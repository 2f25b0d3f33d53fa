// The maker's road for an update: scripts/make-update-package makes the
// signed package and release document of this build, and the updater finds
// them through the feed, downloads, verifies and installs the package over
// an installed bundle, which then holds exactly what
// `cmake --install --strip` lays out.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <set>

#include "update_check.hpp"
#include "update_feed.hpp"
#include "update_install.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

nlohmann::json packaging_settings() {
  return nlohmann::json::parse(read_file(BUILD_DIR "/packaging/packaging-settings.json"));
}

// This build as a maker holding `keys` configures it: the same install
// rules, with the public half of `keys` as the key updates are verified
// with. The script refuses to sign for a build with any other key.
fs::path build_verifying_with(const fs::path& dir, const MinisignKeys& keys) {
  const fs::path build = dir / "build";
  write_file(build / "cmake_install.cmake", "include(\"" BUILD_DIR "/cmake_install.cmake\")\n");
  auto settings = packaging_settings();
  settings["update_pubkey"] = keys.pubkey_b64;
  write_file(build / "packaging/packaging-settings.json", settings.dump(2));
  return build;
}

// The bundle as `cmake --install --strip` lays it out for `prefix`, under
// `destdir`.
fs::path install_bundle(const fs::path& destdir, const std::string& prefix) {
  EXPECT_EQ(run_tool({"env", "DESTDIR=" + destdir.string(), "cmake", "--install", BUILD_DIR, "--prefix", prefix,
                      "--strip"}),
            0);
  return destdir / prefix.substr(1);
}

// The paths of a gzip tar archive's entries, in order.
std::vector<std::string> archive_paths(const fs::path& file) {
  std::vector<std::string> paths;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, file.c_str(), 65536) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) paths.emplace_back(archive_entry_pathname(entry));
  }
  archive_read_free(a);
  return paths;
}

TEST(UpdatePackage, TheUpdaterInstallsWhatTheScriptMakes) {
  TempDir dir("sk-update-package-");
  const MinisignKeys keys = make_keys(dir.path(), "maker");
  ASSERT_TRUE(make_authority(dir.path(), "ca"));
  ASSERT_TRUE(make_server_certificate(dir.path(), "server", "ca"));
  UpdateServer server(dir.path() / "server.pem", dir.path() / "server.key");

  const auto settings = packaging_settings();
  const std::string version = settings["version"];
  const std::string top = settings["product_name"].get<std::string>() + "-" + version;
  const std::string package_path = "/downloads/desktop/" + top + ".tar.gz";
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(run_tool({SOURCE_DIR "/scripts/make-update-package", "--build",
                      build_verifying_with(dir.path(), keys).string(), "--key", keys.secret.string(), "--url",
                      server.url(package_path), "--out", out.string(), "--notes", "Fixes"}),
            0);

  // One top-level directory holding the bundle.
  const fs::path package = out / (top + ".tar.gz");
  const auto paths = archive_paths(package);
  ASSERT_FALSE(paths.empty()) << "no readable gzip tar archive at " << package;
  for (const auto& p : paths) EXPECT_TRUE(p == top || p.rfind(top + "/", 0) == 0) << p;

  // The release document: both platform keys name the package and carry
  // the signature file's text.
  const std::string document = read_file(out / "latest.json");
  const auto release = trellis::parse_release_document(document);
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->version.to_string(), version);
  EXPECT_EQ(release->notes, "Fixes");
  EXPECT_TRUE(release->pub_date.has_value());
  ASSERT_TRUE(release->platforms.has_value());
  std::set<std::string> keys_offered;
  for (const auto& [key, entry] : *release->platforms) {
    keys_offered.insert(key);
    EXPECT_EQ(entry.url, server.url(package_path)) << key;
    EXPECT_EQ(entry.signature, base64(read_file(out / (top + ".tar.gz.minisig")))) << key;
  }
  const auto target = trellis::UpdateTarget::this_build();
  EXPECT_EQ(keys_offered, (std::set<std::string>{target.os + "-" + target.arch + "-" + target.bundle_type,
                                                 target.os + "-" + target.arch}));

  // Published, checked for and installed over an older bundle.
  server.put("/downloads/desktop/latest.json", document);
  server.put(package_path, read_file(package));
  const fs::path bundle = dir.path() / "installed/opt/sorrelkite";
  write_file(bundle / "bin/sorrelkite-desktop", "old build", 0755);
  test_support::write_bundle_marker(bundle, settings["identifier"].get<std::string>());
  fs::create_directories(dir.path() / "tmp");

  trellis::HttpOptions http;
  http.trust_anchor_file = (dir.path() / "ca.pem").string();
  const nlohmann::json updater = {{"endpoints", {server.url("/downloads/desktop/latest.json")}},
                                  {"pubkey", keys.pubkey_b64}};
  const auto offer = trellis::check_update(updater, *trellis::SemVer::parse("0.0.0-0"), target, http);
  ASSERT_TRUE(offer) << offer.error().message;
  ASSERT_TRUE(offer->has_value()) << "no update offered";
  EXPECT_EQ((*offer)->version, version);
  EXPECT_EQ((*offer)->platform_key, target.os + "-" + target.arch + "-" + target.bundle_type);

  trellis::InstallSettings install;
  install.bundle = bundle;
  install.temp_dir = dir.path() / "tmp";
  install.identifier = settings["identifier"].get<std::string>();
  install.executable = "bin/sorrelkite-desktop";
  const auto installed = trellis::download_and_install_update(**offer, install, nullptr, nullptr, http);
  ASSERT_TRUE(installed) << installed.error().message;
  // As if installed where it lies: its desktop entry names its real place,
  // not the prefix the package was made for.
  EXPECT_EQ(snapshot(bundle), snapshot(install_bundle(dir.path() / "expected", bundle.string())));
  for (const char* program : {"bin/sorrelkite-desktop", "libexec/trellis-update-swap"}) {
    EXPECT_EQ(::access((bundle / program).c_str(), X_OK), 0) << program << " is not executable";
  }
}

TEST(UpdatePackage, AFailedRunLeavesEarlierResultsAsTheyWere) {
  TempDir dir("sk-update-package-");
  const MinisignKeys keys = make_keys(dir.path(), "maker");
  write_file(dir.path() / "garbage.key", "not a minisign key\n");
  const fs::path out = dir.path() / "out";
  write_file(out / "latest.json", "the earlier release\n");
  const std::string url = "https://updates.example/Sorrelkite.tar.gz";
  struct Case {
    const char* what;
    std::string key, url;
  };
  const std::vector<Case> cases = {
      {"a plain HTTP package URL", keys.secret.string(), "http://updates.example/Sorrelkite.tar.gz"},
      {"no key file", (dir.path() / "missing.key").string(), url},
      {"a key minisign cannot sign with", (dir.path() / "garbage.key").string(), url},
  };
  for (const auto& c : cases) {
    EXPECT_NE(run_tool({SOURCE_DIR "/scripts/make-update-package", "--build", BUILD_DIR, "--key", c.key, "--url",
                        c.url, "--out", out.string()}),
              0)
        << c.what;
    EXPECT_EQ(snapshot(out), (std::map<std::string, std::string>{{"latest.json", "the earlier release\n"}})) << c.what;
  }
}

}  // namespace
