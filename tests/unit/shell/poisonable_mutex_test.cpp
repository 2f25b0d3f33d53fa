// The poisoned flag of the pending code's mutex: set by a failure that
// begins while a guard is held, never by one already under way, never
// cleared.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "poisonable_mutex.hpp"

namespace sorrelkite {
namespace {

using Slot = PoisonableMutex<std::optional<std::string>>;

TEST(PoisonableMutex, AFailureWhileHeldPoisonsForGood) {
  Slot slot;
  // lock returns a guard. The flag is read and the guard dropped in the same expression.
  EXPECT_FALSE(slot.lock().poisoned());
  try {
    auto guard = slot.lock();
    guard.value() = "half";
    // The exception starts while the guard is alive. Unwinding destroys the guard, and that sets
    // the flag.
    throw std::runtime_error("failed while held");
  } catch (const std::runtime_error&) {
  }
  // Two locks in a row show that the flag is not cleared by reading it. The value keeps what was
  // written before the throw.
  for (int i = 0; i < 2; ++i) {
    auto guard = slot.lock();
    EXPECT_TRUE(guard.poisoned());
    EXPECT_EQ(guard.value(), "half") << "the value stays as the failure left it";
  }
}

TEST(PoisonableMutex, AGuardTakenWhileAlreadyFailingDoesNotPoison) {
  Slot slot;
  struct LocksWhileUnwinding {
    Slot& slot;
    // This destructor runs during unwinding from an earlier throw. Its guard lives and dies inside
    // that unwinding, so no new failure began while it was held.
    ~LocksWhileUnwinding() {
      auto guard = slot.lock();
      guard.value() = "written during unwinding";
    }
  };
  try {
    LocksWhileUnwinding l{slot};
    throw std::runtime_error("an earlier failure");
  } catch (const std::runtime_error&) {
  }
  auto guard = slot.lock();
  EXPECT_FALSE(guard.poisoned());
  EXPECT_EQ(guard.value(), "written during unwinding");
}

TEST(PoisonableMutex, ANewFailureInsideUnwindingStillPoisons) {
  Slot slot;
  struct FailsWhileHoldingDuringUnwinding {
    Slot& slot;
    // The guard is taken during unwinding, but a second exception starts while it is held, and
    // that still poisons.
    ~FailsWhileHoldingDuringUnwinding() {
      try {
        auto guard = slot.lock();
        throw std::logic_error("a second failure");
      } catch (const std::logic_error&) {
      }
    }
  };
  try {
    FailsWhileHoldingDuringUnwinding f{slot};
    throw std::runtime_error("first");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(slot.lock().poisoned());
}

TEST(PoisonableMutex, ReleasingUnlocks) {
  Slot slot;
  { auto guard = slot.lock(); }
  // This would block for good if the scoped guard above had not released the lock.
  std::thread other([&] { slot.lock().value() = "from another thread"; });
  other.join();
  EXPECT_EQ(slot.lock().value(), "from another thread");
}

}  // namespace
}  // namespace sorrelkite
