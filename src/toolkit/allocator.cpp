#include "toolkit/allocator.h"

#include <algorithm>
#include <thread>

#if NORVEX_JEMALLOC
#include <jemalloc/jemalloc.h>
#else
#include <malloc.h>
#endif

namespace toolkit {

#if NORVEX_JEMALLOC

namespace {

std::int64_t Stat(const char* name) {
  std::size_t v = 0, n = sizeof v;
  return ::mallctl(name, &v, &n, nullptr, 0) == 0 ? std::int64_t(v) : 0;
}

}  // namespace

// jemalloc's defaults serve: an arena per few threads, freed pages handed
// back to the system over the ten seconds after they were freed as
// allocations go on (a quiet process has its memory handed back by the
// memory ceiling's hand-backs, see memceiling.h). Not its threads of their
// own: with them the run at 100,000 records peaked a fifth higher, no sooner.
void SetUpAllocator() {}

AllocatorFigures ReadAllocator() {
  // The statistics are brought up to date by a new epoch.
  std::uint64_t epoch = 1;
  std::size_t n = sizeof epoch;
  (void)::mallctl("epoch", &epoch, &n, &epoch, n);
  AllocatorFigures f;
  f.inUse = Stat("stats.allocated");
  f.free = std::max<std::int64_t>(0, Stat("stats.resident") - f.inUse);
  return f;
}

void ReturnFreePages() {
  // Every arena's unused pages, dirty and muzzy, go back now.
  (void)::mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
  static_assert(MALLCTL_ARENAS_ALL == 4096, "the purge above names every arena");
}

#else

void SetUpAllocator() {
  const unsigned cores = std::thread::hardware_concurrency();
  (void)::mallopt(M_ARENA_MAX, int(std::clamp(cores, 2u, 8u)));
}

AllocatorFigures ReadAllocator() {
  const struct mallinfo2 mi = ::mallinfo2();
  AllocatorFigures f;
  f.inUse = std::int64_t(mi.uordblks) + std::int64_t(mi.hblkhd);
  f.free = std::int64_t(mi.fordblks);
  return f;
}

void ReturnFreePages() { ::malloc_trim(0); }

#endif

std::int64_t AllocatedBytes() { return ReadAllocator().inUse; }

}  // namespace toolkit
