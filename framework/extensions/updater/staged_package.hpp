// The first steps of everything that installs an update with administrator
// rights: the signed package that the user's process downloaded is copied
// into a staging directory that only root may enter, and verified there,
// so that nothing the user can still change is used afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "bundle_swap.hpp"
#include "trellis/result.hpp"

namespace trellis {

// Names of the root-owned staging directories, for finding the ones an
// interrupted run left behind.
inline constexpr std::string_view kRootStagingPrefix = ".trellis_update_staging_";

struct StagedPackage {
  ScopedTempDir staging;          // removed with everything in it when this dies
  std::filesystem::path package;  // the copy, inside `staging`
  std::string bytes;              // the copy's content, as verified

  std::span<const std::uint8_t> view() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }
};

// Creates the staging directory (mode 0700) in `staging_parent`, copies the
// regular file `user_package` (never through a link, at most `max_bytes`)
// into it as `copy_name` and verifies the copy's minisign signature
// `signature_base64` against `pubkey_base64`. Any failure removes the
// staging directory.
Result<StagedPackage> stage_verified_package(const std::filesystem::path& user_package,
                                             std::string_view signature_base64, std::string_view pubkey_base64,
                                             const std::filesystem::path& staging_parent, std::uint64_t max_bytes,
                                             std::string_view copy_name = "package");

}  // namespace trellis
