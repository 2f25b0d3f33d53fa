// A local HTTPS update site for the shell's update tests: the update server
// of tests/data with the GUI test builds' certificate and signing key (made
// when the build directory was configured), packages packed with tar and
// signed with the real minisign tool, and an install directory standing in
// for the installed bundle.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "update_test_support.hpp"

namespace sorrelkite::testing {

namespace fs = std::filesystem;
using test_support::make_keys;
using test_support::MinisignKeys;
using test_support::read_file;
using test_support::run_tool;
using test_support::sign_file;
using test_support::snapshot;
using test_support::write_bundle_marker;
using test_support::write_file;

inline const fs::path kTestKeys = fs::path(TEST_BINARY_DIR) / ".." / "update-test-keys";

// The update server with the test builds' certificate, which the GUI test
// builds' trust anchor signed.
class UpdateSite : public test_support::UpdateServer {
 public:
  UpdateSite() : UpdateServer(kTestKeys / "server.pem", kTestKeys / "server.key") {}
};

// The key the test builds trust.
inline MinisignKeys test_build_key() {
  return {kTestKeys / "minisign.key", test_support::base64(read_file(kTestKeys / "minisign.pub"))};
}

// Packs the directory `tree` as the one top-level directory of a tar
// archive, gzip-compressed unless `gzip` is false.
inline std::string pack(const fs::path& tree, const fs::path& out, bool gzip = true) {
  if (run_tool({"tar", gzip ? "czf" : "cf", out.string(), "-C", tree.parent_path().string(),
                tree.filename().string()}) != 0) {
    throw std::runtime_error("tar failed");
  }
  return read_file(out);
}

inline nlohmann::json release_document(const std::string& version, const std::string& url,
                                       const std::string& signature) {
  return {{"version", version},
          {"notes", "release " + version},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{"linux-x86_64-app", {{"url", url}, {"signature", signature}}}}}};
}

}  // namespace sorrelkite::testing
