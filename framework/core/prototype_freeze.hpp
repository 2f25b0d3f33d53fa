// The initialisation script that freezes the object prototype, put first
// into every web view when the configuration's security settings ask for
// it, so that no script of the page runs before it.
#pragma once

#include <string_view>

namespace trellis {

inline constexpr std::string_view kFreezePrototypeScript = "Object.freeze(Object.prototype);";

}  // namespace trellis
