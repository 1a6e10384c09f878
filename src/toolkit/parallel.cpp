#include "toolkit/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace toolkit {

void RunParts(unsigned n, const std::function<void(unsigned)>& part) {
  std::vector<std::jthread> helpers;
  std::vector<unsigned> here;
  if (n > 0) here.push_back(0);
  for (unsigned k = 1; k < n; ++k) {
    try {
      helpers.emplace_back(part, k);
    } catch (const std::system_error&) {  // no thread to be had: run it here
      here.push_back(k);
    }
  }
  for (unsigned k : here) part(k);
}

void RunEachUntilFailure(unsigned workers, std::size_t count,
                         const std::function<bool(unsigned, std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  RunParts(workers, [&](unsigned w) {
    for (std::size_t k; !failed.load() && (k = next.fetch_add(1)) < count;) {
      if (!task(w, k)) failed.store(true);
    }
  });
}

}  // namespace toolkit

namespace toolkit {

namespace {

class PartPool {
 public:
  struct Job {
    const std::function<void(unsigned)>* part = nullptr;
    unsigned n = 0;
    std::atomic<unsigned> next{0};
    unsigned active = 0;  // kept threads at work on it (under mu_)
  };

  static PartPool& Instance() {
    static PartPool pool;
    return pool;
  }
  ~PartPool() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    threads_.clear();
  }

  void Run(unsigned n, const std::function<void(unsigned)>& part) {
    if (n <= 1 || threads_.empty()) {
      for (unsigned k = 0; k < n; ++k) part(k);
      return;
    }
    Job job;
    job.part = &part;
    job.n = n;
    {
      std::lock_guard lk(mu_);
      for (unsigned k = 1; k < n; ++k) queue_.push_back(&job);
    }
    cv_.notify_all();
    Take(job);
    std::unique_lock lk(mu_);
    // Its tickets no kept thread took are withdrawn; those that did end.
    std::erase(queue_, &job);
    done_.wait(lk, [&] { return job.active == 0; });
  }

 private:
  PartPool() {
    unsigned hw = std::thread::hardware_concurrency();
    const unsigned threads = hw <= 2 ? 0u : std::min(hw - 1, 8u);
    for (unsigned t = 0; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  static void Take(Job& job) {
    for (unsigned k; (k = job.next.fetch_add(1)) < job.n;) (*job.part)(k);
  }
  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      Job* job = queue_.front();
      queue_.pop_front();
      ++job->active;
      lk.unlock();
      Take(*job);
      lk.lock();
      if (--job->active == 0) done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, done_;
  std::deque<Job*> queue_;
  bool quit_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace

void RunPooledParts(unsigned n, const std::function<void(unsigned)>& part) { PartPool::Instance().Run(n, part); }

}  // namespace toolkit
