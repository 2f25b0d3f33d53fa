// The configuration compiled into the shell.
#pragma once

#include "trellis/context.hpp"

namespace sorrelkite {

trellis::AppIdentity app_identity();
trellis::AppConfig build_app_config();

}  // namespace sorrelkite
