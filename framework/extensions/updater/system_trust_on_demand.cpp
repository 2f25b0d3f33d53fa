/*
 * Defines a private GTlsDatabase subclass that forwards verification and certificate lookups to
 * the system bundle's database. It reads that database through system_trust_bundle the first time
 * a forwarded operation runs. use_system_trust_on_demand installs one instance as the TLS
 * backend's default. Every forwarded vfunc goes through system_of, which does the single read
 * under a once_flag and caches either the database or the error.
 */
#include "system_trust_on_demand.hpp"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>

#include "request_trust.hpp"

namespace trellis {
namespace {

// A GTlsDatabase whose every operation is that of the system's database,
// read on first use.
struct OnDemandTrust {
  // Must be the first member so an instance pointer can be cast to and from GTlsDatabase and
  // GObject.
  GTlsDatabase parent;
  // A pointer because GObject allocates instances as zeroed C memory without running C++
  // constructors; init allocates it and finalize frees it.
  std::once_flag* read;
  // Null until a read succeeds; holds a reference of its own.
  GTlsDatabase* system;
  // Set only when the read failed. It is kept so each later caller gets a copy of the same error;
  // the read is never retried.
  GError* failure;
};
struct OnDemandTrustClass {
  GTlsDatabaseClass parent;
};

G_DEFINE_TYPE(OnDemandTrust, on_demand_trust, G_TYPE_TLS_DATABASE)

GTlsDatabase* system_of(GTlsDatabase* database, GError** error) {
  auto* self = reinterpret_cast<OnDemandTrust*>(database);
  // Concurrent first users wait for this one read instead of each reading the bundle.
  std::call_once(*self->read, [self] {
    auto trust = system_trust_bundle();
    if (!trust) {
      self->failure = g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_MISC, trust.error().message.c_str());
      return;
    }
    // A reference of its own, so the database outlives `trust`; finalize drops it.
    self->system = G_TLS_DATABASE(g_object_ref(trust->get()));
  });
  if (!self->system && error) *error = g_error_copy(self->failure);
  return self->system;
}

GTlsCertificateFlags verify_chain(GTlsDatabase* self, GTlsCertificate* chain, const gchar* purpose,
                                  GSocketConnectable* identity, GTlsInteraction* interaction,
                                  GTlsDatabaseVerifyFlags flags, GCancellable* cancellable, GError** error) {
  GTlsDatabase* system = system_of(self, error);
  // Reports the generic-error flag with `error` set, as for any chain that cannot be verified.
  if (!system) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  return g_tls_database_verify_chain(system, chain, purpose, identity, interaction, flags, cancellable, error);
}

gchar* create_certificate_handle(GTlsDatabase* self, GTlsCertificate* certificate) {
  // This vfunc has no GError to fill, so a failed read just yields no handle.
  GTlsDatabase* system = system_of(self, nullptr);
  return system ? g_tls_database_create_certificate_handle(system, certificate) : nullptr;
}

GTlsCertificate* lookup_certificate_for_handle(GTlsDatabase* self, const gchar* handle, GTlsInteraction* interaction,
                                               GTlsDatabaseLookupFlags flags, GCancellable* cancellable,
                                               GError** error) {
  GTlsDatabase* system = system_of(self, error);
  return system ? g_tls_database_lookup_certificate_for_handle(system, handle, interaction, flags, cancellable, error)
                : nullptr;
}

GTlsCertificate* lookup_certificate_issuer(GTlsDatabase* self, GTlsCertificate* certificate,
                                           GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                           GCancellable* cancellable, GError** error) {
  GTlsDatabase* system = system_of(self, error);
  return system ? g_tls_database_lookup_certificate_issuer(system, certificate, interaction, flags, cancellable, error)
                : nullptr;
}

GList* lookup_certificates_issued_by(GTlsDatabase* self, GByteArray* issuer, GTlsInteraction* interaction,
                                     GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  GTlsDatabase* system = system_of(self, error);
  return system ? g_tls_database_lookup_certificates_issued_by(system, issuer, interaction, flags, cancellable, error)
                : nullptr;
}

void on_demand_trust_init(OnDemandTrust* self) {
  self->read = new std::once_flag;
  self->system = nullptr;
  self->failure = nullptr;
}

void on_demand_trust_finalize(GObject* object) {
  auto* self = reinterpret_cast<OnDemandTrust*>(object);
  delete self->read;
  if (self->system) g_object_unref(self->system);
  if (self->failure) g_error_free(self->failure);
  G_OBJECT_CLASS(on_demand_trust_parent_class)->finalize(object);
}

void on_demand_trust_class_init(OnDemandTrustClass* klass) {
  // Only these five vfuncs are replaced; all others keep GTlsDatabase's behaviour.
  G_OBJECT_CLASS(klass)->finalize = on_demand_trust_finalize;
  GTlsDatabaseClass* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = verify_chain;
  database->create_certificate_handle = create_certificate_handle;
  database->lookup_certificate_for_handle = lookup_certificate_for_handle;
  database->lookup_certificate_issuer = lookup_certificate_issuer;
  database->lookup_certificates_issued_by = lookup_certificates_issued_by;
}

}  // namespace

void use_system_trust_on_demand() {
  // The static flag makes every call after the first do nothing.
  static std::once_flag once;
  std::call_once(once, [] {
    // Only the bundle's path is checked here; the reading itself stays deferred until first use.
    if (!system_trust_bundle_path()) return;
    auto trust = GObjectPtr<GTlsDatabase>::adopt(G_TLS_DATABASE(g_object_new(on_demand_trust_get_type(), nullptr)));
    g_tls_backend_set_default_database(g_tls_backend_get_default(), trust.get());
  });
}

}  // namespace trellis
