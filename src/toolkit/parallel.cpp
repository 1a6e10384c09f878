#include "toolkit/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace toolkit {

namespace detail {

// The end of one KeptThread's work.
struct KeptEnd {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
};

}  // namespace detail

namespace {

// The one T of this process, made anew in a forked child, which has none of
// its parent's threads (and whose copy's locks may have been held as it
// forked).
template <typename T>
struct PerProcess {
  static inline std::atomic<T*> slot{nullptr};
  static T& Get() {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, [] { slot.store(new T); });
      slot.store(new T);
      return true;
    }();
    (void)registered;
    return *slot.load();
  }
};

// One kept thread: the work handed to it, and where it says it ended.
struct Kept {
  std::condition_variable cv;  // under IdleList::mu
  std::function<void()> work;
  std::shared_ptr<detail::KeptEnd> end;
  // The cores of the thread that started the work, which a new thread would
  // have taken from it.
  cpu_set_t cores;
  bool coresKnown = false;
};

// Runs the calling thread on k's cores, when they differ from its own.
void OnCores(const Kept& k) {
  if (!k.coresKnown) return;
  cpu_set_t now;
  if (::sched_getaffinity(0, sizeof now, &now) == 0 && CPU_EQUAL(&now, &k.cores)) return;
  (void)::sched_setaffinity(0, sizeof k.cores, &k.cores);
}

// The kept threads idle now, the latest last (taken first: the others end).
struct IdleList {
  std::mutex mu;
  std::vector<Kept*> threads;
};

IdleList& TheIdle() { return PerProcess<IdleList>::Get(); }

void KeptLoop(Kept* k, IdleList* idle) {
  for (;;) {
    OnCores(*k);
    k->work();
    k->work = nullptr;  // what it holds goes before the end is told
    {
      std::shared_ptr<detail::KeptEnd> end = std::move(k->end);
      std::lock_guard lk(end->mu);
      end->ended = true;
      end->cv.notify_all();
    }
    std::unique_lock lk(idle->mu);
    if (idle->threads.size() >= KeptThread::kMostIdle) break;
    idle->threads.push_back(k);
    // Work is handed over under the lock, after the thread left the list.
    if (!k->cv.wait_for(lk, std::chrono::seconds(KeptThread::kIdleForSeconds), [k] { return bool(k->work); })) {
      idle->threads.erase(std::find(idle->threads.begin(), idle->threads.end(), k));
      break;
    }
  }
  delete k;
}

}  // namespace

KeptThread::KeptThread(std::function<void()> work) {
  auto end = std::make_shared<detail::KeptEnd>();
  cpu_set_t cores;
  const bool coresKnown = ::sched_getaffinity(0, sizeof cores, &cores) == 0;
  // Hands the work to k (an idle thread's under the list's lock).
  auto give = [&](Kept& k) {
    k.work = std::move(work);
    k.end = end;
    k.cores = cores;
    k.coresKnown = coresKnown;
  };
  IdleList& idle = TheIdle();
  {
    std::lock_guard lk(idle.mu);
    if (!idle.threads.empty()) {
      Kept* k = idle.threads.back();
      idle.threads.pop_back();
      give(*k);
      k->cv.notify_one();
      end_ = std::move(end);
      return;
    }
  }
  auto* k = new Kept;
  give(*k);
  try {
    IdleList* at = &idle;
    std::thread([k, at] { KeptLoop(k, at); }).detach();
  } catch (...) {
    delete k;
    throw;
  }
  end_ = std::move(end);
}

KeptThread& KeptThread::operator=(KeptThread&& o) noexcept {
  if (this != &o) {
    join();
    end_ = std::move(o.end_);
  }
  return *this;
}

void KeptThread::join() {
  if (!end_) return;
  {
    std::unique_lock lk(end_->mu);
    end_->cv.wait(lk, [this] { return end_->ended; });
  }
  end_.reset();
}

unsigned KeptThread::Idle() {
  IdleList& idle = TheIdle();
  std::lock_guard lk(idle.mu);
  return unsigned(idle.threads.size());
}

void RunParts(unsigned n, const std::function<void(unsigned)>& part) {
  std::vector<KeptThread> helpers;
  std::vector<unsigned> here;
  if (n > 0) here.push_back(0);
  for (unsigned k = 1; k < n; ++k) {
    try {
      helpers.emplace_back([&part, k] { part(k); });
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

constexpr unsigned kMaxKeptThreads = 64;

// One RunPooledParts call: its parts are claimed by number, by the caller
// and by whichever kept threads pick up the call.
struct Batch {
  const std::function<void(unsigned)>* part = nullptr;
  unsigned n = 0;
  std::atomic<unsigned> next{1};  // part 0 is the caller's
  std::atomic<unsigned> done{0};
  std::mutex mu;
  std::condition_variable cv;

  // Runs parts not claimed yet until none is left.
  void RunSome() {
    for (;;) {
      const unsigned k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= n) return;
      (*part)(k);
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

// The kept threads and their queue. Never destroyed: the threads wait on it
// until the process ends.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  unsigned threads = 0;
  // Helpers wanted by the calls under way (so that calls at once each find
  // threads of their own).
  std::atomic<unsigned> wanted{0};

  // Starts threads until there are `want` (or no more can be started).
  void Grow(unsigned want) {
    if (want > kMaxKeptThreads) want = kMaxKeptThreads;
    std::lock_guard lk(mu);
    while (threads < want) {
      try {
        std::thread([this] { Work(); }).detach();
      } catch (const std::system_error&) {
        return;  // the callers run what no kept thread takes
      }
      ++threads;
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

Pool& ThePool() { return PerProcess<Pool>::Get(); }

}  // namespace

void RunPooledParts(unsigned n, const std::function<void(unsigned)>& part) {
  if (n == 0) return;
  if (n == 1) {
    part(0);
    return;
  }
  Pool& pool = ThePool();
  // Kept threads beyond the cores would only be more threads to share them
  // (each keeping memory of its own): the calls share those.
  static const unsigned most = std::max(1u, std::thread::hardware_concurrency()) - 1;
  pool.Grow(std::max(n - 1, std::min(most, pool.wanted.fetch_add(n - 1, std::memory_order_relaxed) + n - 1)));
  auto batch = std::make_shared<Batch>();
  batch->part = &part;
  batch->n = n;
  pool.Push([batch] { batch->RunSome(); }, n - 1);
  part(0);
  batch->Finished();
  batch->RunSome();
  batch->Wait();
  pool.wanted.fetch_sub(n - 1, std::memory_order_relaxed);
}

unsigned RangeParts(std::size_t n, unsigned threads, std::size_t minPer) {
  return unsigned(std::max<std::size_t>(1, std::min<std::size_t>(threads, n / std::max<std::size_t>(1, minPer))));
}

void RunPooledRanges(std::size_t n, unsigned parts,
                     const std::function<void(unsigned, std::size_t, std::size_t)>& work) {
  parts = std::max(1u, parts);
  const std::size_t per = (n + parts - 1) / parts;
  RunPooledParts(parts, [&](unsigned t) { work(t, std::min(n, per * t), std::min(n, per * (t + 1))); });
}

}  // namespace toolkit
