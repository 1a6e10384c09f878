// How many threads an aggregation takes: the cores other work leaves free,
// shared among the aggregations of this process under way at once.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "docstore/embedded/engine/engine.h"

namespace docstore::engine {

namespace {

// The cores this process may run on.
unsigned ProcessCores() {
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    hw = std::min(hw, unsigned(CPU_COUNT(&set)));
  }
  return hw;
}

// The tasks runnable on the machine at this moment, the caller included
// (the kernel's count in /proc/loadavg); 0 when it cannot be read.
unsigned RunnableNow() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return 0;
  double l1 = 0, l5 = 0, l15 = 0;
  unsigned running = 0, tasks = 0;
  const int got = std::fscanf(f, "%lf %lf %lf %u/%u", &l1, &l5, &l15, &running, &tasks);
  std::fclose(f);
  return got == 5 ? running : 0;
}

// The cores are read once: only the load is asked anew for each aggregation.
unsigned CoresOfProcess() {
  static const unsigned cores = ProcessCores();
  return cores;
}

// The thread shares of this process under way, and the threads they hold.
struct SharesUnderWay {
  std::mutex mu;
  unsigned count = 0;
  unsigned held = 0;
};

SharesUnderWay& TheShares() {
  static SharesUnderWay* s = new SharesUnderWay;  // never destroyed: shares may end at exit
  return *s;
}

}  // namespace

unsigned ThreadsFor(unsigned least, unsigned cores, unsigned runnable) {
  least = std::max(1u, least);
  if (runnable == 0) return least;  // not known: the floor
  const unsigned others = runnable - 1;
  const unsigned free = cores > others ? cores - others : 0;
  return std::max(least, std::min(free, cores));
}

unsigned ThreadsNow(unsigned least) {
  return ThreadsFor(least, CoresOfProcess(), RunnableNow());
}

unsigned ShareFor(unsigned asked, unsigned cores, unsigned others, unsigned held) {
  asked = std::max(1u, asked);
  if (others == 0) return asked;  // alone: what the caller asked for
  const unsigned free = cores > held ? cores - held : 0;
  const unsigned even = cores / (others + 1);
  return std::max(1u, std::min(asked, std::max(free, even)));
}

ThreadShare::ThreadShare(unsigned asked) {
  SharesUnderWay& s = TheShares();
  std::lock_guard lk(s.mu);
  threads_ = ShareFor(asked, CoresOfProcess(), s.count, s.held);
  ++s.count;
  s.held += threads_;
}

unsigned ThreadsBesideShares(unsigned asked, const ThreadShare* own) {
  SharesUnderWay& s = TheShares();
  std::lock_guard lk(s.mu);
  const unsigned ownThreads = own ? own->threads() : 0;
  return ShareFor(asked, CoresOfProcess(), s.count - (own ? 1 : 0), s.held - ownThreads);
}

ThreadShare::~ThreadShare() {
  SharesUnderWay& s = TheShares();
  std::lock_guard lk(s.mu);
  --s.count;
  s.held -= threads_;
}

}  // namespace docstore::engine
