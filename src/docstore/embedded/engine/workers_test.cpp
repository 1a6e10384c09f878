// The engine's kept threads: every task runs exactly once, also with more
// tasks than workers, from several callers at once, nested, and after fork.
#include "docstore/embedded/engine/workers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace docstore::engine::internal {
namespace {

// Runs n tasks and returns how often each ran.
std::vector<int> RunCounted(unsigned n) {
  std::vector<std::atomic<int>> runs(n);
  RunOnWorkers(n, [&](unsigned k) { runs[k].fetch_add(1); });
  std::vector<int> out;
  for (auto& r : runs) out.push_back(r.load());
  return out;
}

TEST(EngineWorkers, EveryTaskRunsOnce) {
  for (unsigned n : {0u, 1u, 2u, 7u, 8u, 70u, 200u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(RunCounted(n), std::vector<int>(n, 1));
  }
}

TEST(EngineWorkers, TasksRunSideBySide) {
  // Four tasks that each wait for all four to have started: they can only
  // finish when they run at the same time (the caller alone would wait
  // forever; the bound turns that into a failure).
  std::atomic<int> started{0};
  std::atomic<bool> allMet{true};
  RunOnWorkers(4, [&](unsigned) {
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

TEST(EngineWorkers, CallersAtOnceAndNestedCalls) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        std::atomic<int> inner{0};
        RunOnWorkers(3, [&](unsigned) {
          RunOnWorkers(3, [&](unsigned) { inner.fetch_add(1); });
        });
        if (inner.load() != 9) ++wrong;
        if (RunCounted(5) != std::vector<int>(5, 1)) ++wrong;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(EngineWorkers, ForkedChildRunsItsOwnTasks) {
  RunOnWorkers(4, [](unsigned) {});  // the parent's workers exist
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);  // a hang ends the child with a signal
    std::atomic<int> ran{0};
    RunOnWorkers(6, [&](unsigned) { ran.fetch_add(1); });
    ::_exit(ran.load() == 6 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace docstore::engine::internal
