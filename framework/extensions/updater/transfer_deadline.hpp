// A deadline for a blocking transfer: when it passes before it is moved on,
// the transfer's GCancellable is cancelled from a thread of the deadline's
// own, which ends whatever blocking call the transfer is in.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace trellis {

class TransferDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `cancellable` must outlive the deadline.
  explicit TransferDeadline(GCancellable* cancellable);
  TransferDeadline(const TransferDeadline&) = delete;
  TransferDeadline& operator=(const TransferDeadline&) = delete;
  ~TransferDeadline();

  // The transfer is cancelled `after` from now unless the deadline is moved
  // again before then.
  void arm(Clock::duration after);
  void disarm();
  // Whether the deadline passed and cancelled the transfer.
  bool passed() const;

 private:
  void watch();

  GCancellable* cancellable_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> at_;
  bool passed_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace trellis
