// Reading and writing whole files through descriptors the caller opened,
// with the retries and limits every caller would otherwise repeat.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

// Everything left to read from `fd`, which was opened on `path`. More than
// `limit` bytes fail with `too_large` as the message.
Result<std::string> read_to_end(int fd, const std::filesystem::path& path, std::size_t limit,
                                std::string_view too_large);

// Writes all of `bytes` to `fd`, opened on `path`, from offset `offset` on.
Status write_all_at(int fd, const std::filesystem::path& path, std::string_view bytes, std::size_t offset = 0);

// Creates `path`, which must not exist yet (nor be a link), with `mode`,
// and writes `bytes` into it.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

}  // namespace trellis
