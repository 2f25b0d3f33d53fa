/*
 * Reads, writes and checks a bundle marker: a line-based file in a bundle's directory giving its
 * identifier, installer kind, an optional version and each file it holds as an entry line.
 * read_bundle_marker opens it without following links, bounds its size and hands the text to
 * parse_bundle_marker, which enforces line order and entry syntax. check_manifest then walks the
 * directory and fails on anything the marker does not account for, and in Exact mode also on any
 * listed entry that is missing.
 */
#include "bundle_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/unique_fd.hpp"
#include "trellis/semver.hpp"
#include "errno_message.hpp"
#include "fd_io.hpp"

namespace trellis {
namespace {

namespace fs = std::filesystem;

// A marker lists a few dozen entries; anything much larger is not one.
constexpr std::size_t kMarkerLimit = 256 * 1024;

// Accepts only a relative path whose parts are non-empty and neither "." nor "..", that is not the
// marker itself and holds no NUL: "a/b" passes, while "a//b", "./a" and "a/.." fail on a part.
bool valid_entry(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' || path == kBundleMarker) return false;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

// Every directory on the way to a listed entry: "a", "a/b" for "a/b/c".
std::set<std::string> directories_of(const std::set<std::string>& entries) {
  std::set<std::string> dirs;
  for (const auto& e : entries) {
    for (auto slash = e.find('/'); slash != std::string::npos; slash = e.find('/', slash + 1)) {
      dirs.insert(e.substr(0, slash));
    }
  }
  return dirs;
}

}  // namespace

Result<BundleMarker> parse_bundle_marker(std::string_view text) {
  // With a final line feed required, every line, the last included, ends in one, so find below
  // never returns npos.
  if (text.empty() || text.back() != '\n') return fail("the bundle marker does not end with a line feed");
  BundleMarker marker;
  std::size_t line_number = 0;
  for (std::size_t at = 0; at < text.size(); ++line_number) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // A line without '=' has the whole line as key and an empty value; the version and entry
    // branches require the '=' itself.
    const auto eq = line.find('=');
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
    // The first line must name the identifier and the second a known kind; a version may only be
    // the third line, kept as written once SemVer accepts it, and every other line must be an
    // entry.
    if (line_number == 0) {
      if (key != "identifier" || value.empty()) return fail("the bundle marker does not begin with the identifier");
      marker.identifier = value;
    } else if (line_number == 1) {
      if (key != "kind" || std::find(std::begin(kInstallerKinds), std::end(kInstallerKinds), value) ==
                               std::end(kInstallerKinds)) {
        return fail("the bundle marker names no known installer kind");
      }
      marker.installer_kind = value;
    } else if (line_number == 2 && key == "version" && eq != std::string_view::npos) {
      if (auto v = SemVer::parse(value); !v) return fail("the bundle marker names an invalid version: " + v.error().message);
      marker.version = value;
    } else if (key == "entry" && eq != std::string_view::npos) {
      if (!valid_entry(value)) return fail("the bundle marker lists an invalid entry \"" + std::string(value) + "\"");
      if (!marker.entries.emplace(value).second) {
        return fail("the bundle marker lists \"" + std::string(value) + "\" twice");
      }
    } else {
      return fail("the bundle marker has an unknown line " + std::to_string(line_number + 1));
    }
  }
  // A marker holding only its identifier line ends the loop with line_number 1 and fails here.
  if (line_number < 2) return fail("the bundle marker names no installer kind");
  return marker;
}

std::string format_bundle_marker(const BundleMarker& marker) {
  std::string out = "identifier=" + marker.identifier + "\nkind=" + marker.installer_kind + "\n";
  if (!marker.version.empty()) out += "version=" + marker.version + "\n";
  for (const auto& e : marker.entries) out += "entry=" + e + "\n";
  return out;
}

Result<BundleMarker> read_bundle_marker(const fs::path& dir) {
  const fs::path path = dir / kBundleMarker;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_message(dir.string() + " carries no readable marker", path.string(), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_message("cannot examine", path.string(), errno));
  // The size is checked before reading, and read_to_end is bounded by the same limit should the
  // file grow meanwhile.
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMarkerLimit) {
    return fail(path.string() + " is not a bundle marker");
  }
  auto text = read_to_end(fd.get(), path, kMarkerLimit, path.string() + " is not a bundle marker");
  if (!text) return fail(text.error().message);
  auto marker = parse_bundle_marker(*text);
  if (!marker) return fail(path.string() + ": " + marker.error().message);
  return marker;
}

Status check_manifest(const fs::path& dir, const BundleMarker& marker, ManifestMatch match) {
  const std::set<std::string> dirs = directories_of(marker.entries);
  std::error_code ec;
  // With no options the walk does not descend through a symbolic link to a directory;
  // symlink_status below treats such a link as a non-directory that must be listed as an entry.
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return fail("cannot read " + dir.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail("cannot read " + dir.string() + ": " + ec.message());
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (rel == kBundleMarker) continue;
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return fail("cannot examine " + it->path().string() + ": " + ec.message());
    // A directory passes only as an ancestor of some entry, so an empty directory fails; every
    // other file, link included, must be an entry itself.
    const bool listed = fs::is_directory(st) ? dirs.contains(rel) : marker.entries.contains(rel);
    if (!listed) return fail(it->path().string() + " is not part of the bundle its marker describes");
  }
  // increment can fail and end the walk at once, so its error is checked again after the loop.
  if (ec) return fail("cannot read " + dir.string() + ": " + ec.message());
  if (match == ManifestMatch::Exact) {
    for (const auto& e : marker.entries) {
      const fs::file_status st = fs::symlink_status(dir / e, ec);
      // Each entry must exist as a non-directory; a dangling link counts as present, and any error
      // counts as missing.
      if (ec || !fs::exists(st) || fs::is_directory(st)) {
        return fail((dir / e).string() + " is listed in the bundle marker but missing");
      }
    }
  }
  return {};
}

}  // namespace trellis
