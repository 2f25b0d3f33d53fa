// A value behind a non-recursive mutex that remembers a failure: when a
// failure (an exception) begins while a guard is held, the mutex is marked
// poisoned for good, so later holders can tell the value may be half-made.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace sorrelkite {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(owner), lock_(owner.mutex_), failures_at_lock_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Poisons before the lock member is released; a guard taken while the
    // thread was already unwinding poisons only for a newer failure.
    ~Guard() {
      if (std::uncaught_exceptions() > failures_at_lock_) owner_.poisoned_.store(true);
    }

    T& value() { return owner_.value_; }
    bool poisoned() const { return owner_.poisoned_.load(); }

   private:
    PoisonableMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    int failures_at_lock_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace sorrelkite
