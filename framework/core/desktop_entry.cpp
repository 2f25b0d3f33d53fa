// Desktop entries for URL-scheme handlers.
#include "core/desktop_entry.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace trellis {

// Each backslash, newline, carriage return and tab becomes a two-character escape, and every other
// byte is copied unchanged, spaces included; for example `a\b` comes out as `a\\b`.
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

// Example: the argument `C:\x` becomes `"C:\\x"` once quoted (the backslash gets a quoting
// backslash), and then `"C:\\\\x"` after desktop_string_value doubles each backslash. The argument
// `50%` becomes `"50%%"`.
std::string desktop_exec_argument(std::string_view argument) {
  // Quoting first, then "%" doubled (field codes are expanded before the
  // line is split), then the string escapes, which the desktop undoes first.
  std::string quoted = "\"";
  for (char c : argument) {
    // These are the four characters that must carry a backslash inside a double-quoted Exec
    // argument.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string-value escapes are applied last, so the desktop can strip them before it reads the
  // quoting.
  return desktop_string_value(quoted);
}

namespace {

// Undoes desktop_string_value.
std::string string_value_text(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    // Any character after a backslash other than n, r, t or s stands for itself, so a doubled
    // backslash reads back as one.
    switch (value[++i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      default: out += value[i];
    }
  }
  return out;
}

// The program an Exec value starts (undoing desktop_exec_argument) and the
// rest of the value, both as text.
std::pair<std::string, std::string> split_exec(std::string_view raw) {
  // The string escapes are undone before the quoting, which is the reverse of the order
  // desktop_exec_argument applied them.
  const std::string value = string_value_text(raw);
  std::string program;
  std::size_t i = 0;
  // For a quoted program, a backslash takes the next character literally and "%%" gives one "%".
  // The program ends at the first quote that is not escaped.
  if (!value.empty() && value[0] == '"') {
    for (i = 1; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        program += value[++i];
      } else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') {
        program += value[++i];
      } else {
        program += value[i];
      }
    }
    // When no closing quote exists, i ends past the end, and the rest comes back empty.
    ++i;  // the closing quote
  } else {
    // An unquoted program runs to the first space, or to the end when there is no space.
    i = std::min(value.find(' '), value.size());
    program = value.substr(0, i);
  }
  // The rest keeps its leading space; for example `"/a b" %u` gives {"/a b", " %u"}.
  return {program, i < value.size() ? value.substr(i) : std::string()};
}

// `extra` holds the lines between MimeType and Terminal.
std::string application_entry(std::string_view name, std::string_view executable,
                              const std::vector<std::string>& schemes, std::string_view icon,
                              const std::string& extra) {
  std::string mime;
  // For schemes {"app", "x"} this builds "x-scheme-handler/app;x-scheme-handler/x;". Scheme text
  // is not escaped, and an empty list leaves a bare "MimeType=" line.
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + desktop_string_value(name) + "\n";
  // "%u" asks the desktop to pass a single opened URL.
  out += "Exec=" + desktop_exec_argument(executable) + " %u\n";
  if (!icon.empty()) out += "Icon=" + desktop_string_value(icon) + "\n";
  out += "MimeType=" + mime + "\n";
  // `extra` is inserted verbatim, so each of its lines must already end with "\n".
  out += extra;
  out += "Terminal=false\n";
  return out;
}

}  // namespace

std::string relocate_desktop_entry(std::string_view entry, const std::filesystem::path& bundle,
                                   const std::filesystem::path& executable_in_bundle) {
  // This stays empty unless some Exec program ends with the bundle-relative path; Icon lines are
  // then left untouched.
  std::string old_bundle;
  std::string out;
  std::vector<std::string_view> lines;
  // Splitting on "\n": a final newline adds no empty line, so "a\n" gives {"a"} and "a\n\nb" gives
  // {"a", "", "b"}.
  for (std::size_t at = 0; at < entry.size();) {
    const std::size_t end = std::min(entry.find('\n', at), entry.size());
    lines.push_back(entry.substr(at, end - at));
    at = end + 1;
  }
  // Exec first: it tells where the bundle was.
  const std::string suffix = "/" + executable_in_bundle.generic_string();
  // Example: program "/opt/app/bin/app" with executable_in_bundle "bin/app" gives a suffix of
  // "/bin/app" and an old_bundle of "/opt/app". When several Exec lines match, the last one wins.
  for (auto& line : lines) {
    if (!line.starts_with("Exec=")) continue;
    const std::string program = split_exec(line.substr(5)).first;
    if (program.size() > suffix.size() && program.ends_with(suffix)) {
      old_bundle = program.substr(0, program.size() - suffix.size());
    }
  }
  for (std::string_view line : lines) {
    if (line.starts_with("Exec=")) {
      // Every Exec line gets the new program, even when old_bundle is empty. The rest (such as "
      // %u") was unescaped by split_exec, so it is escaped again here.
      out += "Exec=" + desktop_exec_argument((bundle / executable_in_bundle).string()) +
             desktop_string_value(split_exec(line.substr(5)).second);
    } else if (line.starts_with("Icon=") && !old_bundle.empty() &&
               string_value_text(line.substr(5)).starts_with(old_bundle + "/")) {
      out += "Icon=" + desktop_string_value(bundle.string() + string_value_text(line.substr(5)).substr(old_bundle.size()));
    } else {
      out += line;
    }
    out += '\n';
  }
  // Every line was given a newline, so the last one is removed when the input had none, which
  // keeps the input's ending.
  if (!entry.ends_with('\n') && !out.empty()) out.pop_back();
  return out;
}

std::string url_handler_desktop_entry(std::string_view name, std::string_view executable,
                                      const std::vector<std::string>& schemes) {
  // The entry gets no icon; the extra NoDisplay line hides it from application lists.
  return application_entry(name, executable, schemes, "", "NoDisplay=true\n");
}

std::string launcher_desktop_entry(std::string_view name, std::string_view executable,
                                   const std::vector<std::string>& schemes, std::string_view identifier) {
  // `identifier` serves as both the Icon name and the StartupWMClass.
  return application_entry(name, executable, schemes, identifier,
                           "StartupWMClass=" + desktop_string_value(identifier) + "\n");
}

std::string url_handler_desktop_id(std::string_view identifier) {
  // `identifier` is appended as given, without escaping or checks.
  return std::string(identifier) + "-url-handler.desktop";
}

bool launcher_handles_schemes(const std::filesystem::path& launcher_program,
                              const std::vector<std::string>& launcher_types,
                              const std::filesystem::path& executable, const std::vector<std::string>& schemes) {
  // The same file, however it is reached (a link to the bundle, say).
  std::error_code ec;
  // A relative launcher path is refused. If equivalent fails (for example, a missing file), it
  // sets ec and returns false.
  if (!launcher_program.is_absolute() || !std::filesystem::equivalent(launcher_program, executable, ec)) return false;
  // MIME types compare without regard to case; the schemes are lower case.
  std::vector<std::string> types = launcher_types;
  for (auto& type : types) {
    // Only the launcher's types are lowered; the schemes are compared as given.
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // An empty `schemes` list yields true.
  return std::all_of(schemes.begin(), schemes.end(), [&](const std::string& scheme) {
    return std::find(types.begin(), types.end(), "x-scheme-handler/" + scheme) != types.end();
  });
}

}  // namespace trellis
