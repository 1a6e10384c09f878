#include "toolkit/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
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

// Polls until done holds (bounded, so that a fault fails instead of hanging).
bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Join waits for the work; a thread idle after its work takes the next, and
// a thread given new work by assignment has the old work ended first.
TEST(KeptThread, JoinWaitsForTheWorkAndAnIdleThreadTakesTheNext) {
  std::atomic<bool> first{false}, second{false};
  std::thread::id ranOn;
  KeptThread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ranOn = std::this_thread::get_id();
    first = true;
  });
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_TRUE(first.load());
  EXPECT_FALSE(t.joinable());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  ASSERT_TRUE(Eventually([] { return KeptThread::Idle() > 0; }));
  std::thread::id next;
  t = KeptThread([&] {
    next = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second = true;
  });
  t = KeptThread([] {});
  EXPECT_TRUE(second.load()) << "the work held was ended before the new work was taken";
  EXPECT_EQ(next, ranOn) << "the latest idle thread took the work";
}

// Work started at once runs side by side, each on a thread of its own; at
// most kMostIdle threads stay once it has ended.
TEST(KeptThread, WorkRunsSideBySideAndTheIdleThreadsAreBounded) {
  const unsigned n = KeptThread::kMostIdle + 8;
  std::atomic<unsigned> started{0};
  std::atomic<unsigned> met{0};
  {
    std::vector<KeptThread> threads;
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([&] {
        started.fetch_add(1);
        if (Eventually([&] { return started.load() == n; })) met.fetch_add(1);
      });
    }
  }  // joined
  EXPECT_EQ(met.load(), n);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(KeptThread::Idle(), KeptThread::kMostIdle);
  EXPECT_GT(KeptThread::Idle(), 0u);
}

// An idle thread kept from work started on every core takes the cores of
// the thread that starts the next work, as a new thread would.
TEST(KeptThread, TheWorkRunsOnTheStartersCores) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core only";
  KeptThread([] {}).join();
  ASSERT_TRUE(Eventually([] { return KeptThread::Idle() > 0; }));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  cpu_set_t seen;
  CPU_ZERO(&seen);
  KeptThread([&] { (void)::sched_getaffinity(0, sizeof seen, &seen); }).join();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_TRUE(CPU_EQUAL(&seen, &one)) << CPU_COUNT(&seen) << " cores";
  // And back on every core for work started from every core.
  KeptThread([&] { (void)::sched_getaffinity(0, sizeof seen, &seen); }).join();
  EXPECT_TRUE(CPU_EQUAL(&seen, &all)) << CPU_COUNT(&seen) << " cores";
}

TEST(KeptThread, AForkedChildStartsThreadsOfItsOwn) {
  KeptThread([] {}).join();
  ASSERT_TRUE(Eventually([] { return KeptThread::Idle() > 0; }));  // the parent's idle thread exists
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);  // a hang ends the child with a signal
    std::atomic<int> ran{0};
    {
      KeptThread a([&] { ran.fetch_add(1); });
      KeptThread b([&] { ran.fetch_add(1); });
    }
    ::_exit(ran.load() == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The kept threads: every part runs exactly once, also with more parts
// than threads, from several callers at once, nested, and after fork.

// Runs n parts and returns how often each ran.
std::vector<int> RunCounted(unsigned n) {
  std::vector<std::atomic<int>> runs(n);
  RunPooledParts(n, [&](unsigned k) { runs[k].fetch_add(1); });
  std::vector<int> out;
  for (auto& r : runs) out.push_back(r.load());
  return out;
}

TEST(RunPooledParts, EveryPartRunsOnce) {
  for (unsigned n : {0u, 1u, 2u, 7u, 8u, 70u, 200u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(RunCounted(n), std::vector<int>(n, 1));
  }
}

TEST(RunPooledParts, PartsRunSideBySide) {
  // Four parts that each wait for all four to have started: they can only
  // finish when they run at the same time (the caller alone would wait
  // forever; the bound turns that into a failure).
  std::atomic<int> started{0};
  std::atomic<bool> allMet{true};
  RunPooledParts(4, [&](unsigned) {
    started.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < 4) {
      if (std::chrono::steady_clock::now() > until) {
        allMet = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(allMet.load());
}

TEST(RunPooledParts, CallsAtOnceEachFindThreadsOfTheirOwn) {
  // Two callers at once, four parts each, every part waiting for all eight
  // to have started: they finish only when the kept threads cover both
  // calls (threads for one call alone would leave three parts queued; the
  // bound turns that wait into a failure).
  std::atomic<int> started{0};
  std::atomic<bool> allMet{true};
  auto call = [&] {
    RunPooledParts(4, [&](unsigned) {
      started.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (started.load() < 8) {
        if (std::chrono::steady_clock::now() > until) {
          allMet = false;
          return;
        }
        std::this_thread::yield();
      }
    });
  };
  std::thread other(call);
  call();
  other.join();
  EXPECT_TRUE(allMet.load());
}

TEST(RunPooledParts, ForkedChildRunsItsOwnParts) {
  RunPooledParts(4, [](unsigned) {});  // the parent's kept threads exist
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);  // a hang ends the child with a signal
    std::atomic<int> ran{0};
    RunPooledParts(6, [&](unsigned) { ran.fetch_add(1); });
    ::_exit(ran.load() == 6 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(RunPooledParts, EveryPartOnceFromCallersAtOnceAndNested) {
  // Several callers, each part nesting another call: every part of every
  // call runs once and has ended when its call returns.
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
}

TEST(RunPooledRanges, TheRangesCoverEveryItemOnceInOrder) {
  struct Case {
    std::size_t n;
    unsigned threads;
    std::size_t minPer;
    unsigned parts;  // RangeParts' answer
  };
  for (const Case& k : std::vector<Case>{{0, 8, 64, 1}, {10, 8, 64, 1}, {128, 8, 64, 2}, {1000, 3, 64, 3},
                                         {1000, 0, 64, 1}, {7, 8, 1, 7}, {5, 8, 0, 5}}) {
    SCOPED_TRACE(std::to_string(k.n) + " items, " + std::to_string(k.threads) + " threads");
    const unsigned parts = RangeParts(k.n, k.threads, k.minPer);
    EXPECT_EQ(parts, k.parts);
    std::vector<std::atomic<int>> seen(k.n);
    std::vector<std::pair<std::size_t, std::size_t>> ranges(parts);
    RunPooledRanges(k.n, parts, [&](unsigned t, std::size_t a, std::size_t b) {
      ranges[t] = {a, b};
      for (std::size_t i = a; i < b; ++i) seen[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < k.n; ++i) EXPECT_EQ(seen[i].load(), 1) << "item " << i;
    for (unsigned t = 0; t + 1 < parts; ++t) EXPECT_EQ(ranges[t].second, ranges[t + 1].first) << "part " << t;
  }
}

}  // namespace
}  // namespace toolkit
