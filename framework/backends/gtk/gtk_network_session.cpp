// The one network session of every web view of the application: website
// data and cache in directories named after the application identifier (so
// that every version, the one an update installs included, finds the same
// data), and cookies kept in SQLite, written by WebKit as they change, so
// that the user stays signed in across quits, restarts and crashes.
#include <cstdio>
#include <filesystem>

#include "backends/gtk/gtk_backend.hpp"
#include "core/private_directory.hpp"

namespace trellis::gtk {
namespace {

GObjectPtr<WebKitNetworkSession> make_network_session(const std::string& identifier) {
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / identifier;
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
  for (const auto& dir : {data, cache}) {
    if (auto made = make_private_directory(dir); !made) {
      // Cookies are credentials: rather forget them at exit than keep them
      // where others may read them.
      std::fprintf(stderr, "web data will not be kept: %s\n", made.error().message.c_str());
      return GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    }
  }
  auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                               (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

}  // namespace

WebKitNetworkSession* GtkBackend::network_session() {
  if (!session_) session_ = make_network_session(state_->context.config.identifier);
  return session_.get();
}

}  // namespace trellis::gtk
