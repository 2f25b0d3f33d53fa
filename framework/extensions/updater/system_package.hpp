// Installing a .deb or .rpm update with the system's package manager, so
// that dpkg's or rpm's record of the installed files stays true. Run as
// root by the update helper. The tools are started by their absolute
// paths, with a fixed argument list and environment: nothing of the
// caller's (no PATH, no shell) decides what runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

enum class PackageFormat { Deb, Rpm };

// "deb" or "rpm", as a bundle marker's installer kind names them.
Result<PackageFormat> package_format_of_kind(std::string_view kind);

// The extension the package managers expect of a package file: ".deb", ".rpm".
std::string_view package_file_extension(PackageFormat format);

struct ToolCommand {
  std::vector<std::string> argv;  // argv[0] is the tool's absolute path
  std::vector<std::string> env;   // the whole environment, NAME=value
};

// Whether a tool is present, by its absolute path.
using ToolPresent = std::function<bool(const std::filesystem::path& tool)>;

// The command that installs the package `file` with the first package
// manager of the system that is present: for a .deb apt-get (which
// resolves dependencies), else dpkg; for an .rpm dnf, else zypper, else
// rpm. None of them downgrades a package without being told to.
Result<ToolCommand> package_install_command(PackageFormat format, const std::filesystem::path& file,
                                            const ToolPresent& present);

// The command that prints the name of the package in `file`.
Result<ToolCommand> package_name_command(PackageFormat format, const std::filesystem::path& file,
                                         const ToolPresent& present);

// Whether `tool` is a regular file that may be executed.
bool tool_present(const std::filesystem::path& tool);

// Runs the command with standard input from /dev/null and waits for it.
// Its standard output goes to this process's standard error, or, with
// `output`, is kept there (at most 64 KiB). Fails unless it exits with 0.
Status run_tool_command(const ToolCommand& command, std::string* output = nullptr);

}  // namespace trellis
