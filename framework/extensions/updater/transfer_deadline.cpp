#include "transfer_deadline.hpp"

namespace trellis {

TransferDeadline::TransferDeadline(GCancellable* cancellable)
    : cancellable_(cancellable), thread_([this] { watch(); }) {}

TransferDeadline::~TransferDeadline() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void TransferDeadline::arm(Clock::duration after) {
  const Clock::time_point at = Clock::now() + after;
  bool sooner = false;
  {
    std::lock_guard lock(mutex_);
    sooner = !at_ || at < *at_;
    at_ = at;
  }
  // A later deadline needs no wake-up: the watcher finds it when the earlier
  // one comes, which keeps moving the deadline on every read cheap.
  if (sooner) changed_.notify_one();
}

void TransferDeadline::disarm() {
  std::lock_guard lock(mutex_);
  at_.reset();
}

bool TransferDeadline::passed() const {
  std::lock_guard lock(mutex_);
  return passed_;
}

void TransferDeadline::watch() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    if (!at_) {
      changed_.wait(lock);
    } else if (const Clock::time_point at = *at_; Clock::now() < at) {
      changed_.wait_until(lock, at);
    } else {
      passed_ = true;
      at_.reset();
      lock.unlock();
      g_cancellable_cancel(cancellable_);
      lock.lock();
    }
  }
}

}  // namespace trellis
