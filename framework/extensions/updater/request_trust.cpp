/*
 * Chooses the certificate anchors for update requests as a GIO TLS database. request_trust prefers
 * an explicit anchor file, then the first known distribution bundle that exists as a regular file,
 * and last the TLS backend's default database.
 */
#include "request_trust.hpp"

#include <array>
#include <filesystem>

namespace trellis {
namespace {

// Where distributions keep the system's anchors as one PEM bundle (the
// file their TLS libraries read by default).
constexpr std::array<const char*, 5> kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
    "/etc/pki/tls/certs/ca-bundle.crt",                   // older Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine
};

// A null database means GIO could not read the file, and its error is folded into the message.
Result<GObjectPtr<GTlsDatabase>> read_bundle(const std::string& file) {
  GErrorHolder error;
  auto database = GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(file.c_str(), error.out()));
  if (!database) return fail(error.to_error("the trust anchors in " + file + " cannot be read").message);
  return database;
}

}  // namespace

// The first existing file in array order wins. A filesystem error counts as absent.
std::optional<std::string> system_trust_bundle_path() {
  for (const char* bundle : kSystemBundles) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(bundle, ec)) return bundle;
  }
  return std::nullopt;
}

// Unlike request_trust, this never falls back to the backend's default database.
Result<GObjectPtr<GTlsDatabase>> system_trust_bundle() {
  const auto bundle = system_trust_bundle_path();
  if (!bundle) return fail("the system keeps no known bundle of trust anchors");
  return read_bundle(*bundle);
}

Result<GObjectPtr<GTlsDatabase>> request_trust(const std::optional<std::string>& anchor_file) {
  // An explicit file that cannot be read fails instead of falling back.
  if (anchor_file) return read_bundle(*anchor_file);
  if (const auto bundle = system_trust_bundle_path()) return read_bundle(*bundle);
  // The call returns a new reference, which adopt takes over.
  auto database =
      GObjectPtr<GTlsDatabase>::adopt(g_tls_backend_get_default_database(g_tls_backend_get_default()));
  if (!database) return fail("the system has no TLS trust store");
  return database;
}

}  // namespace trellis
