#include "docstore/embedded/engine/workers.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace docstore::engine::internal {

namespace {

constexpr unsigned kMaxWorkers = 64;

// One RunOnWorkers call: its tasks are claimed by number, by the caller and
// by whichever workers pick up the call.
struct Batch {
  const std::function<void(unsigned)>* task = nullptr;
  unsigned n = 0;
  std::atomic<unsigned> next{1};  // task 0 is the caller's
  std::atomic<unsigned> done{0};
  std::mutex mu;
  std::condition_variable cv;

  // Runs tasks not claimed yet until none is left.
  void RunSome() {
    for (;;) {
      const unsigned k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= n) return;
      (*task)(k);
      Finished();
    }
  }
  void Finished() {
    if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
      std::lock_guard lk(mu);
      cv.notify_all();
    }
  }
  void Wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return done.load(std::memory_order_acquire) == n; });
  }
};

// The workers and their queue. Never destroyed: workers wait on it until
// the process ends.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  unsigned workers = 0;

  // Starts workers until there are `want` (or no more can be started).
  void Grow(unsigned want) {
    if (want > kMaxWorkers) want = kMaxWorkers;
    std::lock_guard lk(mu);
    while (workers < want) {
      try {
        std::thread([this] { Work(); }).detach();
      } catch (const std::system_error&) {
        return;  // the callers run what no worker takes
      }
      ++workers;
    }
  }
  void Push(const std::function<void()>& job, unsigned copies) {
    {
      std::lock_guard lk(mu);
      for (unsigned i = 0; i < copies; ++i) jobs.push_back(job);
    }
    if (copies == 1) {
      cv.notify_one();
    } else {
      cv.notify_all();
    }
  }
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [this] { return !jobs.empty(); });
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

std::atomic<Pool*> g_pool{nullptr};

Pool& ThePool() {
  static const bool registered = [] {
    // A forked child has none of its parent's threads: it starts its own.
    pthread_atfork(nullptr, nullptr, [] { g_pool.store(new Pool); });
    g_pool.store(new Pool);
    return true;
  }();
  (void)registered;
  return *g_pool.load();
}

}  // namespace

void RunOnWorkers(unsigned n, const std::function<void(unsigned)>& task) {
  if (n == 0) return;
  if (n == 1) {
    task(0);
    return;
  }
  Pool& pool = ThePool();
  pool.Grow(n - 1);
  auto batch = std::make_shared<Batch>();
  batch->task = &task;
  batch->n = n;
  pool.Push([batch] { batch->RunSome(); }, n - 1);
  task(0);
  batch->Finished();
  batch->RunSome();
  batch->Wait();
}

}  // namespace docstore::engine::internal
