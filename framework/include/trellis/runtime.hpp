// The asynchronous task runtime: worker threads for detached tasks.
#pragma once

#include <functional>

namespace trellis {

// Starts a detached task on a worker thread and returns at once. The task
// may block: it never keeps another task from starting.
void spawn_async(std::function<void()> task);

}  // namespace trellis
