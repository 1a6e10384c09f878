// How many threads an aggregation takes: the cores other work leaves free.
#include <sched.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

unsigned ThreadsFor(unsigned least, unsigned cores, unsigned runnable) {
  least = std::max(1u, least);
  if (runnable == 0) return least;  // not known: the floor
  const unsigned others = runnable - 1;
  const unsigned free = cores > others ? cores - others : 0;
  return std::max(least, std::min(free, cores));
}

unsigned ThreadsNow(unsigned least) {
  // The cores are read once: only the load is asked anew for each aggregation.
  static const unsigned cores = ProcessCores();
  return ThreadsFor(least, cores, RunnableNow());
}

}  // namespace docstore::engine
