// The process's memory allocator: jemalloc, linked into every program that
// links the toolkit (the build's NORVEX_JEMALLOC, on by default); the C
// library's where it is off (the sanitizer builds, whose runtime brings an
// allocator of its own).
//
// jemalloc keeps a thread's small blocks in caches and arenas of its own,
// where the C library's allocator makes threads that allocate and free at
// once (the run's steps beside the store's writer) wait on the same heaps'
// locks and hand pages back and forth with the system: the regeneration run
// at 100,000 records took a third less time with it.
#pragma once

#include <cstdint>

namespace toolkit {

// The allocator's settings, made before any thread starts (the server and
// the benchmarks that stand for it call it first). With the C library's
// allocator: the threads share at most as many heaps as bulk work has
// helper threads (2 to 8), so that what one thread frees another reuses.
void SetUpAllocator();

struct AllocatorFigures {
  std::int64_t inUse = 0;  // handed out to the program and not freed
  std::int64_t free = 0;   // resident, kept by the allocator for later blocks
};
// Read now. With jemalloc a reading takes microseconds; with the C
// library's it walks every heap's free lists under their locks (long on a
// large fragmented heap).
AllocatorFigures ReadAllocator();
// What the program holds from the allocator now (ReadAllocator().inUse).
std::int64_t AllocatedBytes();

// What the allocator keeps free goes back to the system, every arena's.
void ReturnFreePages();

}  // namespace toolkit
