// URL-scheme registration of the GTK backend: a hidden desktop entry in the
// user's applications folder, made the default handler through GIO.
#include <gio/gdesktopappinfo.h>

#include <filesystem>

#include "backends/gtk/gtk_backend.hpp"
#include "core/desktop_entry.hpp"

namespace trellis::gtk {

Status GtkBackend::register_url_schemes(AppState& app, const std::vector<std::string>& schemes) {
  if (schemes.empty()) return {};
  std::string executable = executable_path();
  if (executable.empty()) return fail("the running executable cannot be determined");

  std::filesystem::path folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  std::filesystem::path file = folder / url_handler_desktop_id(app.context.config.identifier);

  std::string entry = url_handler_desktop_entry(app.context.config.product_name, executable, schemes);
  GErrorHolder err;
  if (!g_file_set_contents(file.c_str(), entry.data(), static_cast<gssize>(entry.size()), err.out())) {
    return Unexpected<Error>{err.to_error("cannot write " + file.string())};
  }

  auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return fail("the desktop cannot read " + file.string());
  for (const auto& scheme : schemes) {
    std::string type = "x-scheme-handler/" + scheme;
    GErrorHolder set_err;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), set_err.out())) {
      return Unexpected<Error>{set_err.to_error("cannot make this application the handler of " + type)};
    }
  }
  return {};
}

}  // namespace trellis::gtk
