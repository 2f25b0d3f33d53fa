// Where the GUI test build looks at each window's native objects. Here it
// does nothing; that build links a definition of its own
// (testing/lifetime_report.cpp), which takes the place of this weak one.
#include "backends/gtk/gtk_backend.hpp"

namespace trellis::gtk {

[[gnu::weak]] void watch_native_lifetime(const std::string&, GtkWindow*, WebKitWebView*) {}

}  // namespace trellis::gtk
