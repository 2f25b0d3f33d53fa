// The restart that follows an installed update: the loop ends, the running
// instance steps down, and the executable at its start-up path starts again.
#pragma once

#include <string>
#include <vector>

namespace trellis {

struct AppState;

// On the main thread, after the event loop has ended: releases the
// single-instance ownership, then starts the executable again with
// `restart_arguments`. A failure to start it is reported on standard error;
// the caller exits with status 0 either way.
void start_again(AppState& state);

// The process's arguments without the links of the application's own
// schemes: the first start handled them, and a sign-in code in one is spent.
std::vector<std::string> restart_arguments(const AppState& state);

}  // namespace trellis
