// Linked into the GUI test build only: writes one line to standard error
// when a window's GTK window or web view is finalised, so that the GUI
// tests can see a closed window give them back.
#include <cstdio>
#include <string>

#include "backends/gtk/gtk_backend.hpp"

namespace trellis::gtk {
namespace {

void report_finalised(gpointer data, GObject*) {
  auto* what = static_cast<std::string*>(data);
  std::fprintf(stderr, "trellis-test: finalised %s\n", what->c_str());
  std::fflush(stderr);
  delete what;
}

}  // namespace

void watch_native_lifetime(const std::string& label, GtkWindow* window, WebKitWebView* view) {
  g_object_weak_ref(G_OBJECT(window), report_finalised, new std::string("window " + label));
  g_object_weak_ref(G_OBJECT(view), report_finalised, new std::string("web view " + label));
}

}  // namespace trellis::gtk
