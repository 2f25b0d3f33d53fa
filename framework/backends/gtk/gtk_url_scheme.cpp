// URL-scheme registration of the GTK backend. An installed launcher of the
// application (<identifier>.desktop, as the install tree and the packages
// put it) that already hands the schemes to this executable is made the
// default handler; otherwise a hidden desktop entry in the user's
// applications folder is written and made the default, through GIO.
#include <gio/gdesktopappinfo.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "backends/gtk/gtk_backend.hpp"
#include "core/desktop_entry.hpp"

namespace trellis::gtk {
namespace {

// Runs at every start, on the way to the first page: what the desktop
// already has is left alone, as each change rewrites (and syncs) mimeapps.list.
Status make_default_handler(GAppInfo* info, const std::vector<std::string>& schemes) {
  for (const auto& scheme : schemes) {
    auto current = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    if (current && g_app_info_equal(current.get(), info)) continue;
    std::string type = "x-scheme-handler/" + scheme;
    GErrorHolder err;
    if (!g_app_info_set_as_default_for_type(info, type.c_str(), err.out())) {
      return Unexpected<Error>{err.to_error("cannot make this application the handler of " + type)};
    }
  }
  return {};
}

// The installed launcher, when it runs `executable` for every scheme.
GObjectPtr<GDesktopAppInfo> installed_launcher(const std::string& identifier, const std::string& executable,
                                               const std::vector<std::string>& schemes) {
  auto launcher = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new((identifier + ".desktop").c_str()));
  if (!launcher) return {};
  // The program as the desktop runs it: GIO's own "executable" keeps the
  // quotes of a quoted path.
  const char* command = g_app_info_get_commandline(G_APP_INFO(launcher.get()));
  gchar** argv = nullptr;
  if (!command || !g_shell_parse_argv(command, nullptr, &argv, nullptr)) return {};
  GString_ resolved(g_find_program_in_path(argv[0]));
  g_strfreev(argv);
  if (!resolved.get()) return {};
  std::vector<std::string> types;
  if (const char* const* listed = g_app_info_get_supported_types(G_APP_INFO(launcher.get()))) {
    for (; *listed; ++listed) types.emplace_back(*listed);
  }
  if (!launcher_handles_schemes(resolved.get(), types, executable, schemes)) return {};
  return launcher;
}

bool file_holds(const std::filesystem::path& file, const std::string& text) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &raw, &length, nullptr)) return false;
  GString_ contents(raw);
  return std::string_view(raw, length) == text;
}

}  // namespace

Status GtkBackend::register_url_schemes(AppState& app, const std::vector<std::string>& schemes) {
  if (schemes.empty()) return {};
  std::string executable = executable_path();
  if (executable.empty()) return fail("the running executable cannot be determined");

  if (auto launcher = installed_launcher(app.context.config.identifier, executable, schemes)) {
    return make_default_handler(G_APP_INFO(launcher.get()), schemes);
  }

  std::filesystem::path folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  std::filesystem::path file = folder / url_handler_desktop_id(app.context.config.identifier);

  std::string entry = url_handler_desktop_entry(app.context.config.product_name, executable, schemes);
  // An entry that already says this is not written again: the write is
  // synced to disk, which a busy disk makes slow.
  if (!file_holds(file, entry)) {
    GErrorHolder err;
    if (!g_file_set_contents(file.c_str(), entry.data(), static_cast<gssize>(entry.size()), err.out())) {
      return Unexpected<Error>{err.to_error("cannot write " + file.string())};
    }
  }

  auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return fail("the desktop cannot read " + file.string());
  return make_default_handler(G_APP_INFO(info.get()), schemes);
}

}  // namespace trellis::gtk
