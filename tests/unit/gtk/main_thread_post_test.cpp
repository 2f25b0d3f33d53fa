// Handing work to the GTK backend's main thread from a worker: the task
// must wait for the main loop even when no loop owns the main context at
// that moment (before the loop starts, or after it has ended).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backends/gtk/gtk_backend.hpp"

namespace {

TEST(GtkMainThreadPost, AWorkersTaskRunsOnlyWhenTheMainContextIsIterated) {
  auto backend = trellis::make_backend();
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    backend->post_to_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "the task ran on the worker that posted it";

  // Bounded: the task is queued already, so a few iterations take it.
  for (int i = 0; i < 100 && !ran; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(ran) << "the queued task never ran on the main context";
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
