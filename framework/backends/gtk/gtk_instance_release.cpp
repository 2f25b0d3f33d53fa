// Stepping down as the running instance before a restart, so that the
// restarted process takes the bus name instead of handing itself over.
#include "backends/gtk/gtk_backend.hpp"

namespace trellis::gtk {

void GtkBackend::release_primary_instance() {
  const char* id = g_application_get_application_id(G_APPLICATION(app_.get()));
  if (!id) return;
  // The application may already have unregistered when its loop ended,
  // with a release still in flight. The process's shared session
  // connection is the one it registered on, and the bus handles one
  // connection's messages in order: once this synchronous ReleaseName is
  // answered, the name is free for the next process to take.
  GErrorHolder err;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return;
  GlibPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

}  // namespace trellis::gtk
