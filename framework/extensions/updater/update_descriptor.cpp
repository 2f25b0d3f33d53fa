// The platform values of the running build, fixed when it is compiled.
#include "trellis/update_descriptor.hpp"

namespace trellis {

UpdateTarget UpdateTarget::this_build() {
  UpdateTarget t;
#if defined(__APPLE__)
  t.os = "darwin";
#elif defined(_WIN32)
  t.os = "windows";
#else
  t.os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  t.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  t.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  t.arch = "i686";
#elif defined(__arm__)
  t.arch = "armv7";
#else
#error "unknown processor: name it for the update platform keys"
#endif
  t.bundle_type = "app";
  return t;
}

std::vector<std::string> UpdateTarget::platform_keys() const {
  // A .deb or .rpm install is updated only by a package of its own kind:
  // the generic package is an install directory's.
  if (bundle_type == "deb" || bundle_type == "rpm") return {os + "-" + arch + "-" + bundle_type};
  return {os + "-" + arch + "-" + bundle_type, os + "-" + arch};
}

}  // namespace trellis
