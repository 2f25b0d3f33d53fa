# The public API (core + extensions) and the two backends. The core is built
# once as objects and linked into each backend library. What a backend
# library passes on to its users is the public API alone: the framework's
# own headers, and GTK's and WebKit's, stay inside (trellis_internals and
# trellis_gtk_internals are for the framework's own tests).
add_library(trellis_internals INTERFACE)
target_include_directories(trellis_internals INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(trellis_internals INTERFACE trellis_api_headers)
add_library(trellis_gtk_internals INTERFACE)
target_link_libraries(trellis_gtk_internals INTERFACE trellis_internals trellis_glib
  PkgConfig::GTK4 PkgConfig::WEBKIT PkgConfig::GIO PkgConfig::X11)

file(GLOB _core_sources CONFIGURE_DEPENDS core/*.cpp extensions/*.cpp
  extensions/single_instance/*.cpp extensions/opener/*.cpp extensions/deep_link/*.cpp extensions/dialog/*.cpp)
add_library(trellis_core OBJECT ${_core_sources})
target_link_libraries(trellis_core PUBLIC trellis_api_headers Threads::Threads PRIVATE trellis_internals)
# The engine is the updater extension's own business: its headers stay private.
target_link_libraries(trellis_core PRIVATE trellis_update_engine)

file(GLOB _headless_sources CONFIGURE_DEPENDS backends/headless/*.cpp)
add_library(trellis_headless STATIC ${_headless_sources})
target_link_libraries(trellis_headless PUBLIC trellis_api_headers PRIVATE trellis_core trellis_internals)

file(GLOB _gtk_sources CONFIGURE_DEPENDS backends/gtk/*.cpp)
add_library(trellis_gtk STATIC ${_gtk_sources})
target_link_libraries(trellis_gtk PUBLIC trellis_api_headers PRIVATE trellis_core trellis_gtk_internals)

# Linked into the GUI test build only: reports when a window's GTK window
# and web view are finalised.
add_library(trellis_gtk_lifetime_report OBJECT backends/gtk/testing/lifetime_report.cpp)
target_link_libraries(trellis_gtk_lifetime_report PUBLIC trellis_gtk PRIVATE trellis_gtk_internals)
