#include "edition/analysis/kept.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace edition::analysis {
namespace {

// The parts of one background job run side by side: each waits until all
// three have started, which they can only do on threads of their own; the
// wait for the background jobs returns once every part has run.
TEST(BackgroundFoldsTest, PartsOfAJobRunSideBySide) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, finished = 0;
  std::vector<std::function<void()>> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back([&] {
      std::unique_lock lk(mu);
      ++started;
      cv.notify_all();
      cv.wait(lk, [&] { return started == 3; });
      ++finished;
    });
  }
  FoldInBackground(std::move(parts), "side-by-side parts");
  // A job handed after them runs once a thread is free.
  bool after = false;
  FoldInBackground([&] {
    std::lock_guard lk(mu);
    after = true;
  });
  AwaitBackgroundFolds();
  std::lock_guard lk(mu);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(finished, 3);
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace edition::analysis
