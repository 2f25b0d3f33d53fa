// Which configuration values this framework can carry out. A value it
// cannot honour stops the build instead of being ignored silently.
#pragma once

#include "trellis/context.hpp"
#include "trellis/result.hpp"

namespace trellis {

// Fails naming every setting of `context` that asks for something this
// framework does not do.
Status check_supported_settings(const AppContext& context);

}  // namespace trellis
