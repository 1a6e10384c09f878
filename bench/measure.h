// Clock and memory figures the benchmarks print.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include "toolkit/allocator.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's peak resident memory so far, in KiB.
inline long PeakKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// CPU seconds of the whole process (every thread) so far: on a busy machine
// a steadier figure than the time passed.
inline double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A line of /proc/self/status ("VmHWM:", "VmRSS:") in MiB; 0 when absent.
inline long StatusMiB(const char* want) {
  std::ifstream st("/proc/self/status");
  std::string key;
  long kib = 0;
  while (st >> key) {
    if (key == want) {
      st >> kib;
      break;
    }
  }
  return kib / 1024;
}

// The resident memory now, in MiB.
inline long ResidentMiB() { return StatusMiB("VmRSS:"); }
// The peak resident memory since the last ResetPeak (VmHWM), in MiB.
inline long PeakMiB() { return StatusMiB("VmHWM:"); }
// Starts a new peak at the resident memory now.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What one step adds to the resident memory: made before the step (the
// freed heap handed back first, so what earlier steps left behind does not
// hide it), read after it.
struct StepMemory {
  long start = 0;  // resident at the step's start, MiB
  StepMemory() {
    toolkit::ReturnFreePages();
    ResetPeak();
    start = ResidentMiB();
  }
  long Peak() const { return PeakMiB(); }
  long Added() const { return PeakMiB() - start; }
};

}  // namespace bench
