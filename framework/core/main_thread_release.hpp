// Shared ownership of platform objects that may only be destroyed on the
// main thread. Window handles travel to worker threads, and the last one
// may be let go there; the object it kept alive is then handed to the main
// thread to be destroyed instead of being torn down on the worker.
#pragma once

#include <memory>

#include "core/backend.hpp"

namespace trellis {

// `backend` must outlive every owner; it lives as long as the application.
// If the main loop never takes the task again, the object is not destroyed.
template <class T, class Deleter = std::default_delete<T>>
std::shared_ptr<T> release_on_main_thread(Backend& backend, T* object, Deleter deleter = {}) {
  return std::shared_ptr<T>(object, [&backend, deleter](T* p) {
    if (backend.on_main_thread()) {
      deleter(p);
    } else {
      backend.post_to_main([p, deleter] { deleter(p); });
    }
  });
}

}  // namespace trellis
