// A small pool of worker threads for detached tasks. The pool lives for the
// process; its threads are detached so that exit never waits for a task.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "trellis/runtime.hpp"

namespace trellis {
namespace {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

WorkerPool& pool() {
  // Leaked on purpose: detached workers may still wait on it at exit.
  static WorkerPool* p = new WorkerPool(4);
  return *p;
}

}  // namespace

void spawn_async(std::function<void()> task) { pool().post(std::move(task)); }

}  // namespace trellis
