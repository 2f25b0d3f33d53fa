#include "desktop_proxy.hpp"

#include <gio/gio.h>

#include <memory>

namespace trellis {
namespace {

struct StrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

std::optional<std::string> desktop_proxy_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to release
  if (!resolver) return std::nullopt;
  GError* raw_error = nullptr;
  std::unique_ptr<gchar*, StrvDeleter> proxies(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  if (error || !proxies || !proxies.get()[0]) return std::nullopt;
  // The resolver lists what to try in order; the first is what the desktop
  // means. "direct://" means no proxy.
  const std::string first = proxies.get()[0];
  if (first.rfind("direct://", 0) == 0) return std::nullopt;
  // GIO's "socks://" tries SOCKS 5 first; libcurl wants the version named.
  if (first.rfind("socks://", 0) == 0) return "socks5://" + first.substr(8);
  return first;
}

}  // namespace trellis
