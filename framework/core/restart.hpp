// The restart that follows an installed update: the loop ends, the running
// instance steps down, and the executable at its start-up path starts again.
#pragma once

#include <string>
#include <vector>

namespace trellis {

struct AppState;

// On the main thread, after the event loop has ended: releases the
// single-instance ownership, then starts the executable again with the
// process's arguments. A failure to start it is reported on standard error;
// the caller exits with status 0 either way.
void start_again(AppState& state);

}  // namespace trellis
