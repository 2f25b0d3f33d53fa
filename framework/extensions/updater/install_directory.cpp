/*
 * Decides whether a directory is this application's bundle. check_replaceable_bundle refuses the
 * shared prefixes under system_root and the given homes, then requires a marker with the expected
 * identifier and nothing on disk beyond its manifest. recognise_bundle applies this to the
 * directory above the running executable's bin/. check_new_bundle holds an unpacked bundle to the
 * Exact match and requires its executable.
 */
#include "install_directory.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace trellis {
namespace {

namespace fs = std::filesystem;

// When weakly_canonical fails, lexical normalisation still gives a path to compare instead of an
// error.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

// A second guard beside the manifest: these are never one application's.
bool is_shared_prefix(const fs::path& dir, const std::vector<fs::path>& homes, const fs::path& root) {
  // An empty entry means the root itself; with root "/" the prefixes checked are /, /usr,
  // /usr/local and /opt.
  for (const char* shared : {"", "usr", "usr/local", "opt"}) {
    if (dir == resolved(*shared ? root / shared : root)) return true;
  }
  for (const fs::path& home : homes) {
    if (home.empty()) continue;
    const fs::path h = resolved(home);
    if (dir == h || dir == resolved(h / ".local")) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> home_of(uid_t uid) {
  // getpwuid_r points into this caller-owned buffer. Any failure, including an entry too large for
  // it, gives no value, as does an empty home.
  std::string buf(16384, '\0');
  passwd pw {};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::vector<fs::path> home_folders() {
  std::vector<fs::path> homes;
  if (const char* h = std::getenv("HOME"); h && *h) homes.emplace_back(h);
  if (auto home = home_of(::getuid())) homes.push_back(std::move(*home));
  return homes;
}

Result<BundleMarker> check_replaceable_bundle(const fs::path& dir, std::string_view identifier,
                                              const std::vector<fs::path>& homes, const fs::path& system_root) {
  // This runs before the marker is read, so a marker placed in such a folder never makes it
  // replaceable.
  if (is_shared_prefix(dir, homes, system_root)) {
    return fail(dir.string() + " is shared with other software and is never replaced by an update");
  }
  auto marker = read_bundle_marker(dir);
  if (!marker) return fail(marker.error().message);
  if (marker->identifier != identifier) return fail(dir.string() + " is the install directory of another application");
  // NothingBeyond lets listed entries be missing but fails on any extra file, link or directory.
  if (auto s = check_manifest(dir, *marker, ManifestMatch::NothingBeyond); !s) {
    return fail(dir.string() + " is shared with other software and is never replaced by an update: " +
                s.error().message);
  }
  return marker;
}

Result<InstalledBundle> recognise_bundle(const fs::path& executable, std::string_view identifier,
                                  const std::vector<fs::path>& homes, const fs::path& system_root) {
  if (executable.empty() || !executable.is_absolute()) {
    return fail("the running executable's path cannot be determined");
  }
  std::error_code ec;
  // Canonicalising resolves links, so the bundle is found where the real executable lies.
  const fs::path exe = fs::canonical(executable, ec);
  if (ec) return fail("the running executable " + executable.string() + " cannot be found: " + ec.message());
  const fs::path bin = exe.parent_path();
  if (bin.filename() != "bin") {
    return fail("the running executable " + exe.string() + " does not lie in the bin/ of an install directory");
  }
  const fs::path bundle = bin.parent_path();
  auto checked = check_replaceable_bundle(bundle, identifier, homes, system_root);
  if (!checked) return fail(checked.error().message);
  return InstalledBundle{bundle, std::move(*checked)};
}

Result<BundleMarker> check_new_bundle(const fs::path& dir, std::string_view identifier, const fs::path& executable) {
  // Joining an absolute path onto dir would replace dir, so the executable must be named relative
  // to it.
  if (executable.empty() || executable.is_absolute()) return fail("the bundle's executable is not named");
  struct stat st {};
  // lstat does not follow a link, so the executable must be a regular file with an execute bit
  // set.
  if (::lstat((dir / executable).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    return fail("the new bundle holds no executable " + executable.string());
  }
  auto marker = read_bundle_marker(dir);
  if (!marker) return fail("the new bundle is not marked: " + marker.error().message);
  if (marker->identifier != identifier) return fail("the new bundle is the bundle of another application");
  if (auto s = check_manifest(dir, *marker, ManifestMatch::Exact); !s) {
    return fail("the new bundle does not match its marker: " + s.error().message);
  }
  return marker;
}

}  // namespace trellis
