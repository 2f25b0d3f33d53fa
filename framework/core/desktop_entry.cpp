// Desktop entries for URL-scheme handlers.
#include "core/desktop_entry.hpp"

#include <algorithm>
#include <cctype>

namespace trellis {

std::string desktop_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string desktop_exec_argument(std::string_view argument) {
  // Quoting first, then "%" doubled (field codes are expanded before the
  // line is split), then the string escapes, which the desktop undoes first.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return desktop_string_value(quoted);
}

namespace {

// `extra` holds the lines between MimeType and Terminal.
std::string application_entry(std::string_view name, std::string_view executable,
                              const std::vector<std::string>& schemes, std::string_view icon,
                              const std::string& extra) {
  std::string mime;
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + desktop_string_value(name) + "\n";
  out += "Exec=" + desktop_exec_argument(executable) + " %u\n";
  if (!icon.empty()) out += "Icon=" + desktop_string_value(icon) + "\n";
  out += "MimeType=" + mime + "\n";
  out += extra;
  out += "Terminal=false\n";
  return out;
}

}  // namespace

std::string url_handler_desktop_entry(std::string_view name, std::string_view executable,
                                      const std::vector<std::string>& schemes) {
  return application_entry(name, executable, schemes, "", "NoDisplay=true\n");
}

std::string launcher_desktop_entry(std::string_view name, std::string_view executable,
                                   const std::vector<std::string>& schemes, std::string_view identifier) {
  return application_entry(name, executable, schemes, identifier,
                           "StartupWMClass=" + desktop_string_value(identifier) + "\n");
}

std::string url_handler_desktop_id(std::string_view identifier) {
  return std::string(identifier) + "-url-handler.desktop";
}

bool launcher_handles_schemes(const std::filesystem::path& launcher_program,
                              const std::vector<std::string>& launcher_types,
                              const std::filesystem::path& executable, const std::vector<std::string>& schemes) {
  // The same file, however it is reached (a link to the bundle, say).
  std::error_code ec;
  if (!launcher_program.is_absolute() || !std::filesystem::equivalent(launcher_program, executable, ec)) return false;
  // MIME types compare without regard to case; the schemes are lower case.
  std::vector<std::string> types = launcher_types;
  for (auto& type : types) {
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::all_of(schemes.begin(), schemes.end(), [&](const std::string& scheme) {
    return std::find(types.begin(), types.end(), "x-scheme-handler/" + scheme) != types.end();
  });
}

}  // namespace trellis
