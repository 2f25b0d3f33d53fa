// The text of a desktop entry that registers the application as the handler
// of its URL schemes, quoted the way freedesktop.org desktop entries
// require, so that any path survives the desktop's parsing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace trellis {

// One argument of an Exec key, quoted and escaped so that the desktop hands
// it back unchanged.
std::string desktop_exec_argument(std::string_view argument);

// A value of a string key: backslash, line breaks and tabs escaped.
std::string desktop_string_value(std::string_view value);

// A hidden application entry running `executable` with the opened URL.
std::string url_handler_desktop_entry(std::string_view name, std::string_view executable,
                                      const std::vector<std::string>& schemes);

// The application's launcher as an install puts it: shown in the desktop's
// application list with the icon and window class named `identifier`, and
// handing it the opened URL of any of `schemes`.
std::string launcher_desktop_entry(std::string_view name, std::string_view executable,
                                   const std::vector<std::string>& schemes, std::string_view identifier);

// `entry` (a launcher this code made) for a bundle that now lies at
// `bundle` although it was made for another place, as an update package is
// made for its maker's prefix: the Exec line starts `bundle` /
// `executable_in_bundle`, and an Icon given as a path inside the place the
// old Exec program's bundle had follows it to `bundle`.
std::string relocate_desktop_entry(std::string_view entry, const std::filesystem::path& bundle,
                                   const std::filesystem::path& executable_in_bundle);

// The desktop file name of the entry for the application `identifier`.
std::string url_handler_desktop_id(std::string_view identifier);

// Whether an installed launcher, given by the program its Exec line starts
// and its MIME types, already hands every one of `schemes` to `executable`;
// then the application needs no URL-handler entry of its own.
bool launcher_handles_schemes(const std::filesystem::path& launcher_program,
                              const std::vector<std::string>& launcher_types,
                              const std::filesystem::path& executable, const std::vector<std::string>& schemes);

}  // namespace trellis
