#include "toolkit/parallel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The threads of parts every part waits for all to have started: they only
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

// The parts after the first run on threads kept from earlier calls: a call
// after one of as many parts starts no thread. (Thread ids of ended threads
// come back, so each thread counts the parts it ran.)
TEST(RunParts, LaterCallsRunOnTheThreadsOfEarlierOnes) {
  // Per part after the first: how many parts its thread had run before.
  auto before = [](unsigned n) {
    std::vector<int> out(n, -1);
    RunParts(n, [&](unsigned k) {
      thread_local int ran = 0;
      if (k > 0) out[k] = ran;
      ++ran;
    });
    return out;
  };
  (void)before(6);
  for (unsigned n : {6u, 3u, 6u}) {
    SCOPED_TRACE(n);
    const std::vector<int> got = before(n);
    for (unsigned k = 1; k < n; ++k) EXPECT_GE(got[k], 1) << "part " << k;
  }
  // Kept threads still run their parts side by side, also with more parts
  // than were ever kept waiting.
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

TEST(RunParts, ForkedChildRunsItsOwnParts) {
  RunParts(4, [](unsigned) {});  // the parent's threads are kept waiting
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);  // a hang ends the child with a signal
    std::atomic<int> ran{0};
    RunParts(6, [&](unsigned) { ran.fetch_add(1); });
    ::_exit(ran.load() == 6 && AllSideBySide(4) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace toolkit
