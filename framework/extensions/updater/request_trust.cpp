#include "request_trust.hpp"

#include <array>
#include <filesystem>
#include <mutex>

namespace trellis {
namespace {

using gtk::GErrorHolder;
using gtk::GObjectPtr;

// Where distributions keep the system's anchors as one PEM bundle (the
// file their TLS libraries read by default).
constexpr std::array<const char*, 5> kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
    "/etc/pki/tls/certs/ca-bundle.crt",                   // older Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine
};

Result<GObjectPtr<GTlsDatabase>> read_bundle(const std::string& file) {
  GErrorHolder error;
  auto database = GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(file.c_str(), error.out()));
  if (!database) return fail(error.to_error("the trust anchors in " + file + " cannot be read").message);
  return database;
}

std::mutex override_mutex;
int override_holders = 0;

}  // namespace

Result<GObjectPtr<GTlsDatabase>> request_trust(const std::optional<std::string>& anchor_file) {
  if (anchor_file) return read_bundle(*anchor_file);
  for (const char* bundle : kSystemBundles) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(bundle, ec)) return read_bundle(bundle);
  }
  auto database =
      GObjectPtr<GTlsDatabase>::adopt(g_tls_backend_get_default_database(g_tls_backend_get_default()));
  if (!database) return fail("the system has no TLS trust store");
  return database;
}

DefaultTrustOverride::DefaultTrustOverride(GTlsDatabase* database) {
  std::lock_guard lock(override_mutex);
  if (override_holders++ == 0) g_tls_backend_set_default_database(g_tls_backend_get_default(), database);
}

DefaultTrustOverride::~DefaultTrustOverride() {
  std::lock_guard lock(override_mutex);
  if (--override_holders == 0) g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
}

}  // namespace trellis
