#include "toolkit/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Parts that each wait for all to have started: they only
// finish when they run at the same time (the bound turns a hang into a
// failure).
bool AllSideBySide(unsigned n) {
  std::atomic<unsigned> started{0};
  std::atomic<bool> met{true};
  RunParts(n, [&](unsigned) {
    started.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < n) {
      if (std::chrono::steady_clock::now() > until) {
        met = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  return met.load();
}

TEST(RunParts, PartsRunSideBySide) {
  EXPECT_TRUE(AllSideBySide(6));
  EXPECT_TRUE(AllSideBySide(90));
}

TEST(RunParts, CallersAtOnceAndNestedCalls) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        std::vector<std::atomic<int>> runs(9);
        RunParts(3, [&](unsigned outer) {
          RunParts(3, [&](unsigned inner) { runs[outer * 3 + inner].fetch_add(1); });
        });
        for (auto& r : runs) {
          if (r.load() != 1) ++wrong;
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}


TEST(RunPooledParts, EveryPartOnceFromCallersAtOnceAndNested) {
  // Several callers, each part nesting another call: every part of every
  // call runs once and has ended when its call returns; the threads doing
  // the work are kept between calls (no more of them than the pool's and
  // the callers').
  std::mutex mu;
  std::set<std::thread::id> seen;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (unsigned n : {0u, 1u, 3u, 20u}) {
          std::vector<std::atomic<int>> runs(n * 3);
          RunPooledParts(n, [&](unsigned outer) {
            RunPooledParts(3, [&](unsigned inner) {
              runs[outer * 3 + inner].fetch_add(1);
              std::lock_guard lk(mu);
              seen.insert(std::this_thread::get_id());
            });
          });
          for (auto& r : runs) {
            if (r.load() != 1) ++wrong;
          }
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(seen.size(), 4u + 8u);
}

}  // namespace
}  // namespace toolkit
