// What a successful update check hands on: the release on offer and where
// and how to fetch and verify its package. It travels from the check to the
// confirmation dialog and on to the installation, so it owns all its text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trellis {

// The platform an update is chosen for.
struct UpdateTarget {
  std::string os;           // "linux", "darwin", "windows"
  std::string arch;         // "x86_64", "aarch64", ...
  std::string bundle_type;  // the installer kind: "app" for an install directory, "deb", "rpm"

  // The values of the running build, for an install directory.
  static UpdateTarget this_build();

  // The keys of a release document's "platforms" that hold a package for
  // this target, in the order they are tried: "{os}-{arch}-app" then
  // "{os}-{arch}" for an install directory; a bundle the system's package
  // manager installed takes only its own kind's package, "{os}-{arch}-deb"
  // or "{os}-{arch}-rpm".
  std::vector<std::string> platform_keys() const;
};

struct UpdateDescriptor {
  std::string version;          // the release's version, in SemVer text form
  std::string current_version;  // the running version the check compared with
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as the feed wrote it; a valid RFC 3339 date-time
  std::string download_url;     // absolute URL, serialised after parsing
  std::string signature;        // the feed's signature text, passed on unchanged
  std::string pubkey;           // the settings' "pubkey", unchecked until the installation
  std::string platform_key;     // the "platforms" key that was chosen; empty without "platforms"
};

}  // namespace trellis
