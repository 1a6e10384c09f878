/*
 * Drives the pool through Run and checks the futures, the thread counts and the thread a task ran
 * on. One test gives three workers 40 tasks and records the peak overlap. The other stops a single
 * worker with work still queued, then hands in one more task.
 */
#include "edition/engines/taskpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace edition::engines {
namespace {

TEST(TaskPool, EveryTaskDeliversAndNoMoreThanTheWorkersRunAtOnce) {
  TaskPool pool(3);
  std::atomic<int> running{0}, most{0};
  std::vector<std::future<int>> results;
  for (int i = 0; i < 40; ++i) {
    results.push_back(pool.Run<int>(
        [&, i] {
          const int now = ++running;
          int seen = most.load();
          // A failed exchange reloads seen, so the loop ends once another task has stored a peak
          // at least as high.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          // The first three wait until all three run side by side (bounded).
          if (i < 3) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (running.load() < 3 && std::chrono::steady_clock::now() < until) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }
          --running;
          if (i % 7 == 3) throw std::runtime_error("read failed");
          return i * i;
        },
        -1));
  }
  // Also waits out every task, since they hold running and most by reference. Index 3 throws and
  // gives -1, index 4 gives 16.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(results[i].get(), i % 7 == 3 ? -1 : i * i) << i;
  EXPECT_EQ(most.load(), 3);  // side by side, never more than the workers
  EXPECT_EQ(pool.Alive(), 3u);
}

TEST(TaskPool, StopFinishesTheQueueJoinsAndLaterTasksRunOnTheCaller) {
  TaskPool pool(1);
  std::vector<std::future<int>> queued;
  for (int i = 0; i < 5; ++i) {
    queued.push_back(pool.Run<int>(
        [i] {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return i;
        },
        -1));
  }
  pool.Stop();
  EXPECT_EQ(pool.Alive(), 0u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(queued[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(queued[i].get(), i);
  }
  const auto caller = std::this_thread::get_id();
  // The fallback is false, so true can come only from the task itself, run on this thread.
  std::future<bool> late = pool.Run<bool>([caller] { return std::this_thread::get_id() == caller; }, false);
  EXPECT_TRUE(late.get());
}

}  // namespace
}  // namespace edition::engines
