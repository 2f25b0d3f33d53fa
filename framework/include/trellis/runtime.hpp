// The asynchronous task runtime: a small pool of worker threads.
#pragma once

#include <functional>

namespace trellis {

// Starts a detached task on a worker thread and returns at once.
void spawn_async(std::function<void()> task);

}  // namespace trellis
