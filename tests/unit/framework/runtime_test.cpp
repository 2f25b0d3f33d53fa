// The task runtime: tasks that block (an update check on a server that
// never answers) never keep a later task (a second launch) from running.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "trellis/runtime.hpp"

namespace {

// Holds every task that waits on it until released.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(Runtime, BlockedTasksNeverKeepALaterTaskWaiting) {
  auto gate = std::make_shared<Gate>();
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->open(); }
  } release{gate};
  constexpr int kBlocked = 12;
  for (int i = 0; i < kBlocked; ++i) trellis::spawn_async([gate] { gate->wait(); });
  ASSERT_TRUE(gate->wait_for_waiting(kBlocked)) << "not every blocking task started";

  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  trellis::spawn_async([ran] { ran->set_value(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a task waited behind " << kBlocked << " blocked tasks";
}

}  // namespace
