// Putting a new bundle in the place of the installed one: one atomic
// exchange where the file system allows it, three moves where it does not.
// At every step the bundle path holds a complete bundle.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "scoped_temp_dir.hpp"
#include "trellis/result.hpp"

namespace trellis {

// The two renames the swap is made of; each gives 0 or an errno value.
// Replaceable so that an unsupported exchange or a refused permission can be
// played without such a file system.
struct SwapSystem {
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;

  static SwapSystem real();  // renameat2(RENAME_EXCHANGE) and rename(2)
};

enum class SwapOutcome {
  Swapped,
  // Nothing was changed: this process may not replace the bundle, so the
  // installation needs administrator rights.
  NeedsAdministrator,
};

// Exchanges `new_tree` with `bundle`. Afterwards the old bundle lies at
// `new_tree` or in `keep` (both for the caller to remove). When the new
// tree could not be moved in and the old bundle not back, the old bundle is
// moved beside `bundle` under a name no cleanup removes, or, failing that,
// `keep` is left in place with it; the error names where it is.
Result<SwapOutcome> swap_bundle(const std::filesystem::path& new_tree, const std::filesystem::path& bundle,
                                ScopedTempDir& keep, const SwapSystem& system);

// What the privileged helper runs: the exchange, else the three moves with
// a keeping directory beside `new_tree`, then removal of the old bundle.
Status swap_and_remove_old(const std::filesystem::path& new_tree, const std::filesystem::path& bundle,
                           const SwapSystem& system);

}  // namespace trellis
