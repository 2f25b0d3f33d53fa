// The default window icon. GTK 4 takes window icons only by name from the
// icon theme, so the application's compiled-in pixels are written once per
// start as a PNG into a small hicolor theme in the user's cache, and that
// folder joins the theme's search path.
#include <glib/gstdio.h>

#include <filesystem>
#include <string>

#include "backends/gtk/gtk_backend.hpp"

namespace trellis::gtk {

GObjectPtr<GdkTexture> icon_texture(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return {};
  // The bytes are the executable's own and outlive the texture.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  auto texture = GObjectPtr<GdkTexture>::adopt(
      gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height), GDK_MEMORY_R8G8B8A8, bytes,
                             std::size_t{icon.width} * 4));
  g_bytes_unref(bytes);
  return texture;
}

void install_default_window_icon(const AppState& app) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const Icon& icon = app.context.default_window_icon;
  const std::string& name = app.context.config.identifier;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  auto texture = icon_texture(icon);
  if (!texture) return;

  std::filesystem::path base = std::filesystem::path(g_get_user_cache_dir()) / name / "icons";
  const std::string size = std::to_string(icon.width) + "x" + std::to_string(icon.height);
  std::filesystem::path dir = base / "hicolor" / size / "apps";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  const std::string index = "[Icon Theme]\nName=Hicolor\nDirectories=" + size + "/apps\n\n[" + size +
                            "/apps]\nSize=" + std::to_string(icon.width) + "\nType=Fixed\n";
  if (!g_file_set_contents((base / "hicolor" / "index.theme").c_str(), index.c_str(),
                           static_cast<gssize>(index.size()), nullptr)) {
    return;
  }
  // Write beside, then rename: a reader never sees half a file.
  std::string final_path = (dir / (name + ".png")).string();
  std::string temp_path = final_path + ".tmp";
  if (!gdk_texture_save_to_png(texture.get(), temp_path.c_str()) || g_rename(temp_path.c_str(), final_path.c_str()) != 0) {
    g_remove(temp_path.c_str());
    return;
  }
  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), base.c_str());
  gtk_window_set_default_icon_name(name.c_str());
}

}  // namespace trellis::gtk
