#include "toolkit/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace toolkit {
namespace {

TEST(RunParts, EveryPartRunsOnceAndAllHaveFinishedOnReturn) {
  for (unsigned n : {0u, 1u, 2u, 7u}) {
    std::vector<std::atomic<int>> runs(n);
    std::mutex mu;
    std::set<std::thread::id> threads;
    RunParts(n, [&](unsigned k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(k == 0 ? 0 : 5));
      ++runs[k];
      std::lock_guard lk(mu);
      threads.insert(std::this_thread::get_id());
    });
    for (unsigned k = 0; k < n; ++k) EXPECT_EQ(runs[k].load(), 1) << "part " << k << " of " << n;
    EXPECT_EQ(threads.size(), n) << "each part on its own thread";
    if (n > 0) {
      EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "part 0 on the caller";
    }
  }
}

}  // namespace
}  // namespace toolkit
