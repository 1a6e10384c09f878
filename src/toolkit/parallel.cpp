#include "toolkit/parallel.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace toolkit {

namespace {

// Threads waiting for a part beyond this many end instead.
constexpr std::size_t kMaxIdle = 64;

// One RunParts call: how many of its parts given to threads are still running.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  unsigned left = 0;

  void Done() {
    // Signalled under the lock: the caller cannot return (and end this
    // object) before the signalling thread lets go of it.
    std::lock_guard lk(mu);
    if (--left == 0) cv.notify_one();
  }
  void Wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return left == 0; });
  }
};

// A kept thread and the part handed to it (part == nullptr: none).
struct Worker {
  std::mutex mu;
  std::condition_variable cv;
  const std::function<void(unsigned)>* part = nullptr;
  unsigned k = 0;
  Call* call = nullptr;

  void Give(const std::function<void(unsigned)>* p, unsigned which, Call* c) {
    {
      std::lock_guard lk(mu);
      part = p;
      k = which;
      call = c;
    }
    cv.notify_one();
  }
};

// The threads waiting for a part. Never destroyed: they wait on it until the
// process ends.
struct Kept {
  std::mutex mu;
  std::vector<Worker*> idle;
};

std::atomic<Kept*> g_kept{nullptr};

Kept& TheKept() {
  static const bool registered = [] {
    // A forked child has none of its parent's threads: it keeps its own.
    pthread_atfork(nullptr, nullptr, [] { g_kept.store(new Kept); });
    g_kept.store(new Kept);
    return true;
  }();
  (void)registered;
  return *g_kept.load();
}

void Serve(Kept* kept, Worker* w) {
  for (;;) {
    const std::function<void(unsigned)>* part;
    unsigned k;
    Call* call;
    {
      std::unique_lock lk(w->mu);
      w->cv.wait(lk, [w] { return w->part != nullptr; });
      part = w->part;
      k = w->k;
      call = w->call;
      w->part = nullptr;
    }
    (*part)(k);
    // Back among the idle ones before the caller hears of the end, so that
    // its next call finds this thread.
    bool stay;
    {
      std::lock_guard lk(kept->mu);
      stay = kept->idle.size() < kMaxIdle;
      if (stay) kept->idle.push_back(w);
    }
    call->Done();
    if (!stay) {
      delete w;
      return;
    }
  }
}

}  // namespace

void RunParts(unsigned n, const std::function<void(unsigned)>& part) {
  if (n == 0) return;
  if (n == 1) {
    part(0);
    return;
  }
  Kept& kept = TheKept();
  std::vector<Worker*> give;
  {
    std::lock_guard lk(kept.mu);
    while (give.size() < n - 1 && !kept.idle.empty()) {
      give.push_back(kept.idle.back());
      kept.idle.pop_back();
    }
  }
  Call call;
  call.left = n - 1;
  std::vector<unsigned> here{0};
  for (unsigned k = 1; k < n; ++k) {
    if (k - 1 < give.size()) {
      give[k - 1]->Give(&part, k, &call);
      continue;
    }
    Worker* w = new Worker;
    w->part = &part;
    w->k = k;
    w->call = &call;
    try {
      std::thread(Serve, &kept, w).detach();
    } catch (const std::system_error&) {  // no thread to be had: run it here
      delete w;
      here.push_back(k);
    }
  }
  {
    std::lock_guard lk(call.mu);
    call.left -= unsigned(here.size() - 1);
  }
  for (unsigned k : here) part(k);
  call.Wait();
}

}  // namespace toolkit
