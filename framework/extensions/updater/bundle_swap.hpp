// Putting a new bundle in the place of the installed one: one atomic
// exchange where the file system allows it, three moves where it does not,
// and the same exchange with administrator rights where permission is
// missing. At every step the bundle path holds a complete bundle.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

// A directory removed with its contents when the object dies.
class ScopedTempDir {
 public:
  // mkdtemp under `parent`, named `prefix` and a random suffix.
  static Result<ScopedTempDir> create(const std::filesystem::path& parent, std::string_view prefix);

  ScopedTempDir(ScopedTempDir&& other) noexcept;
  ScopedTempDir& operator=(ScopedTempDir&& other) noexcept;
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScopedTempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// The two renames the swap is made of; each gives 0 or an errno value.
// Replaceable so that an unsupported exchange or a refused permission can be
// played without such a file system.
struct SwapSystem {
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;

  static SwapSystem real();  // renameat2(RENAME_EXCHANGE) and rename(2)
};

// How the exchange is repeated with administrator rights: `launcher` is run
// with the arguments helper, new tree, bundle (no shell in between).
struct PrivilegedSwap {
  std::filesystem::path launcher = "/usr/bin/pkexec";
  std::filesystem::path helper;  // empty: no privileged route
};

// Exchanges `new_tree` with `bundle`. Afterwards the old bundle lies at
// `new_tree` or in `keep_dir` (both for the caller to remove), or is already
// gone when the privileged helper did the work.
Status swap_bundle(const std::filesystem::path& new_tree, const std::filesystem::path& bundle,
                   const std::filesystem::path& keep_dir, const SwapSystem& system,
                   const PrivilegedSwap& privileged);

// What the privileged helper runs: the exchange, else the three moves with
// a keeping directory beside `new_tree`, then removal of the old bundle.
Status swap_and_remove_old(const std::filesystem::path& new_tree, const std::filesystem::path& bundle,
                           const SwapSystem& system);

}  // namespace trellis
