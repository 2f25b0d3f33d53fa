// The worker threads for detached tasks. A task may block for as long as
// the network lets it (an update check, a download), so a posted task never
// waits for a busy worker: when none is idle, another thread starts. A few
// threads stay for the next tasks; the others end once idle for a while.
// The pool lives for the process; its threads are detached so that exit
// never waits for a task.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "trellis/runtime.hpp"

namespace trellis {
namespace {

constexpr unsigned kResidentThreads = 4;
constexpr std::chrono::seconds kIdleLinger{10};

class WorkerPool {
 public:
  void post(std::function<void()> task) {
    bool start_thread = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      // Each idle worker takes one task; any task beyond them gets a thread.
      if (queue_.size() > idle_) {
        ++threads_;
        start_thread = true;
      }
    }
    if (start_thread && !start_worker()) start_thread = false;
    if (!start_thread) cv_.notify_one();
  }

 private:
  bool start_worker() {
    try {
      std::thread([this] { work(); }).detach();
      return true;
    } catch (const std::system_error&) {
      // No thread to be had: the task waits for a worker to become free.
      std::lock_guard lock(mutex_);
      --threads_;
      return false;
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool has_task = cv_.wait_for(lock, kIdleLinger, [this] { return !queue_.empty(); });
      --idle_;
      if (!has_task) {
        if (threads_ > kResidentThreads) {
          --threads_;
          return;
        }
        continue;
      }
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // the task's captures are released outside the lock
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  unsigned threads_ = 0;
};

WorkerPool& pool() {
  // Leaked on purpose: detached workers may still wait on it at exit.
  static WorkerPool* p = new WorkerPool();
  return *p;
}

}  // namespace

void spawn_async(std::function<void()> task) { pool().post(std::move(task)); }

}  // namespace trellis
