// For the allocator's and the memory ceiling's tests: heap memory left free
// where the allocator cannot simply shrink its heap.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

namespace toolkit::heapfixture {

// Heap freed between blocks that stay: free, resident, and beyond the
// allocator's own reach (none of it at the heap's top). Gives the blocks
// that stay, for the caller to free.
inline std::vector<void*> FreeBetweenBlocksThatStay(int megabytes) {
  std::vector<void*> freed, stay;
  for (int i = 0; i < megabytes * 16; ++i) {
    freed.push_back(std::malloc(64 << 10));
    stay.push_back(std::malloc(1 << 10));
    std::memset(freed.back(), 1, 64 << 10);
  }
  for (void* p : freed) std::free(p);
  return stay;
}

inline void FreeAll(const std::vector<void*>& blocks) {
  for (void* p : blocks) std::free(p);
}

}  // namespace toolkit::heapfixture
