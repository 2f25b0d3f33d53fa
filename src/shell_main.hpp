// The shell's entry point.
#pragma once

#include "app_context.hpp"
#include "trellis/app.hpp"

namespace sorrelkite {

// Builds the application context on its own 8 MiB thread; every failure
// ends the process with status 101.
trellis::AppContext create_app_context(ContextBody build = build_app_context);
// The builder with the five extensions in order and the set-up callback.
trellis::AppBuilder make_app_builder();
[[noreturn]] void shell_main();

}  // namespace sorrelkite
