#include "toolkit/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/freeheap_fixture.h"
#include "toolkit/memceiling.h"

namespace toolkit {
namespace {

constexpr std::int64_t kMiB = std::int64_t(1) << 20;

// The figure the memory ceiling charges against follows what the program
// holds at once, not a reading from before.
TEST(Allocator, TheFigureInUseFollowsWhatIsHeldAndFreed) {
  constexpr std::size_t kBlock = std::size_t(64) << 20;
  const std::int64_t before = AllocatedBytes();
  void* p = std::malloc(kBlock);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, kBlock);
  const std::int64_t held = AllocatedBytes();
  // Within a megabyte: what else the process allocates or frees meanwhile.
  EXPECT_GE(held - before, std::int64_t(kBlock) - kMiB);
  std::free(p);
  const std::int64_t after = AllocatedBytes();
  EXPECT_LE(after, held - std::int64_t(kBlock) + kMiB);
}

// Pages freed between blocks that stay (out of the allocator's own reach at
// the heap's end) go back to the system when asked, not at the allocator's
// own pace.
TEST(Allocator, FreePagesGoBackWhenAsked) {
  const std::vector<void*> stay = heapfixture::FreeBetweenBlocksThatStay(128);
  const std::int64_t held = ResidentBytes();
  ReturnFreePages();
  EXPECT_LT(ResidentBytes(), held - 96 * kMiB);
  heapfixture::FreeAll(stay);
}

}  // namespace
}  // namespace toolkit
