// Unpacking of an update package (a gzip-compressed tar archive holding the
// new bundle as its top-level directory) into a receiving directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "trellis/result.hpp"

namespace trellis {

// Unpacks `archive` into `destination` (an existing directory), dropping the
// first component of every entry's path, which must be the same directory
// for all of them. Fails, without writing anything
// outside `destination`, on an archive that is not gzip-compressed tar, on an
// entry whose stripped path is absolute or holds "..", passes through a
// symbolic link, or is a link leading outside `destination`, and on any
// entry that cannot be written. What was unpacked before a failure stays in
// `destination` for the caller to discard.
Status unpack_package(std::span<const std::uint8_t> archive, const std::filesystem::path& destination);

}  // namespace trellis
