// What a memory charge costs on a large fragmented heap, as a grouping at a
// million rows leaves it: millions of small free blocks in the allocator.
// Charges read the allocator's figure of what is in use; that reading walks
// the free lists, so it must stay rare however large the heap is.
// Run: memceiling_bench [free blocks, default 4000000] [charges, default 200000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "toolkit/memceiling.h"

int main(int argc, char** argv) {
  const long blocks = argc > 1 ? std::atol(argv[1]) : 4000000;
  const long charges = argc > 2 ? std::atol(argv[2]) : 200000;
  // Every other block freed: the allocator keeps them on its lists.
  std::vector<void*> held(std::size_t(blocks) * 2);
  for (auto& p : held) p = std::malloc(48);
  for (std::size_t i = 0; i < held.size(); i += 2) {
    std::free(held[i]);
    held[i] = nullptr;
  }
  toolkit::SetMemoryCeiling(std::int64_t(64) << 30);
  toolkit::MeasureResident(true);
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < charges; ++i) {
    if (!toolkit::TryCharge(toolkit::MemoryUse::Working, 4096)) {
      std::fprintf(stderr, "refused at %ld\n", i);
      return 1;
    }
    toolkit::ReleaseCharge(toolkit::MemoryUse::Working, 4096);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%ld charges with %ld free blocks on the heap: %.3f s, %.2f us a charge\n", charges, blocks, s,
              s * 1e6 / double(charges));
  for (auto p : held) std::free(p);
  return 0;
}
