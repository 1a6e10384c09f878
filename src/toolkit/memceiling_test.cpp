#include "toolkit/memceiling.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "toolkit/freeheap_fixture.h"

namespace toolkit {
namespace {

// Sets a ceiling for one test and puts back the one before.
struct CeilingScope {
  explicit CeilingScope(std::int64_t bytes) : before(MemoryCeiling()) { SetMemoryCeiling(bytes); }
  ~CeilingScope() {
    SetMemoryCeiling(before);
    SetCacheGiveWay(nullptr);
  }
  std::int64_t before;
};

std::int64_t Held(MemoryUse u) { return MemoryUses().bytes[int(u)]; }

// A hand-back asked for during the pause after the last one is not dropped:
// a thread makes it once the pause is over, with no further work coming.
TEST(MemCeiling, AHandBackThatMustWaitIsMadeOnceItsPauseIsOver) {
  CeilingScope scope(std::int64_t(1) << 40);
  MeasureResident(true);
  SetLeastHeapPause(std::chrono::milliseconds(50));
  (void)UnchargedBytesNow();  // a look at the heap now: the next waits for the pause
  const std::int64_t before = OwedHandBacksMade();
  ReturnFreeMemory();  // within the pause: owed
  // Waits for the thread (a bound on the wait, not a figure measured).
  for (int i = 0; i < 1000 && OwedHandBacksMade() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(OwedHandBacksMade(), before);
  SetLeastHeapPause(std::chrono::milliseconds(2));
  MeasureResident(false);
}

using heapfixture::FreeAll;
using heapfixture::FreeBetweenBlocksThatStay;

// Makes hand-backs (each once the pause after the last is over) until `done`
// holds: `tries` times, or, by default, for up to a minute (a hand-back waits
// for fifty times what the last one took, which a loaded machine stretches).
template <class Done>
void HandBackUntil(Done done, int tries = -1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; (tries < 0 ? std::chrono::steady_clock::now() < until : i < tries) && !done(); ++i) {
    ReturnFreeMemory();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A hand-back made while much memory is mapped outside the heap (in use, not
// the allocator's to give) leaves the later ones the measure they had: free
// heap left afterwards is handed back once it outgrows the slack, whether the
// mapping was noted (a file being imported is) or not.
TEST(MemCeiling, AHandBackDuringALargeMappingLeavesTheLaterOnesTheirMeasure) {
  CeilingScope scope(std::int64_t(1) << 30);  // a slack of 32 MB
  MeasureResident(true);
  SetLeastHeapPause(std::chrono::milliseconds(1));
  constexpr std::int64_t kMB = std::int64_t(1) << 20;
  // The measure as it stands: a first hand-back of free heap.
  const std::vector<void*> first = FreeBetweenBlocksThatStay(64);
  const std::int64_t made = HandBacksMade();
  HandBackUntil([&] { return HandBacksMade() > made; }, 50);
  for (const bool noted : {true, false}) {
    SCOPED_TRACE(noted ? "noted as mapped outside the heap" : "not noted");
    const std::size_t mapped = std::size_t(192 * kMB);
    void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::memset(map, 1, mapped);
    if (noted) NoteMappedOutsideHeap(std::int64_t(mapped));
    // A hand-back while it is mapped (with free heap to give when noted).
    const std::vector<void*> during = FreeBetweenBlocksThatStay(noted ? 64 : 0);
    const std::int64_t madeMapped = HandBacksMade();
    HandBackUntil([&] { return HandBacksMade() > madeMapped; });
    ASSERT_GT(HandBacksMade(), madeMapped);
    ::munmap(map, mapped);
    if (noted) NoteMappedOutsideHeap(-std::int64_t(mapped));
    const std::int64_t before = ResidentBytes();
    const std::vector<void*> after = FreeBetweenBlocksThatStay(128);
    const std::int64_t held = ResidentBytes();
    ASSERT_GT(held, before + 96 * kMB);  // resident, free, before a hand-back
    HandBackUntil([&] { return ResidentBytes() < held - 96 * kMB; });
    EXPECT_LT(ResidentBytes(), held - 96 * kMB);
    FreeAll(during);
    FreeAll(after);
  }
  FreeAll(first);
  SetLeastHeapPause(std::chrono::milliseconds(2));
  MeasureResident(false);
}

// A hand-back a working thread finds due is made by the hand-back thread,
// not on the caller's way: a request's answer does not wait for the walk of
// a large heap.
TEST(MemCeiling, AHandBackIsMadeByItsOwnThreadNotTheCallers) {
  CeilingScope scope(std::int64_t(1) << 30);
  MeasureResident(true);
  SetLeastHeapPause(std::chrono::milliseconds(1));
  // The pause the last hand-back left runs out meanwhile; looks that find
  // nothing to give leave the least pause after them.
  HandBackUntil([] { return false; }, 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::int64_t owed = OwedHandBacksMade(), made = HandBacksMade();
  const std::vector<void*> stay = FreeBetweenBlocksThatStay(96);
  // Callers (this thread) only ask; each hand-back is the thread's.
  HandBackUntil([&] { return HandBacksMade() > made; });
  EXPECT_GT(HandBacksMade(), made) << MemoryUsesText();
  EXPECT_GT(OwedHandBacksMade(), owed);
  FreeAll(stay);
  SetLeastHeapPause(std::chrono::milliseconds(2));
  MeasureResident(false);
}

// Past the ceiling itself, the caller hands the free memory back at once,
// whatever the pause after the last hand-back (under a low ceiling, pages
// the allocator keeps would otherwise take the process well past it).
TEST(MemCeiling, PastTheCeilingTheCallerHandsBackAtOnce) {
  CeilingScope scope(std::int64_t(1) << 20);  // the process is past it
  MeasureResident(true);
  SetLeastHeapPause(std::chrono::seconds(60));
  ReturnFreeMemory();  // the pause after this one outlasts the test
  const std::vector<void*> stay = FreeBetweenBlocksThatStay(96);
  const std::int64_t held = ResidentBytes();
  ReturnFreeMemory();
  EXPECT_LT(ResidentBytes(), held - 64 * (std::int64_t(1) << 20));
  FreeAll(stay);
  // The next tests' pauses are the least again.
  SetLeastHeapPause(std::chrono::milliseconds(2));
  ReturnFreeMemory();
  MeasureResident(false);
}

TEST(MemCeiling, DefaultLeavesRoomForTheHost) {
  const std::int64_t d = DefaultMemoryCeiling();
  EXPECT_GT(d, 0);
  // Below the physical memory, above half of it.
  const std::int64_t phys = d / 5 * 8;
  EXPECT_LT(d, phys);
  EXPECT_GT(d, phys / 2);
}

TEST(MemCeiling, ChargesWithinTheCeilingAndRefusesPastIt) {
  const std::int64_t base = MemoryUses().total;
  CeilingScope scope(base + 1000);
  const std::int64_t refusedBefore = MemoryUses().refusals;
  {
    MemoryLease a(MemoryUse::Working);
    EXPECT_TRUE(a.Add(600));
    EXPECT_EQ(Held(MemoryUse::Working) - 0, a.held());
    MemoryLease b(MemoryUse::Answer);
    EXPECT_FALSE(b.Add(500));  // 600 + 500 > 1000
    EXPECT_EQ(b.held(), 0);
    EXPECT_EQ(MemoryUses().refusals, refusedBefore + 1);
    EXPECT_TRUE(b.Add(400));  // exactly at the ceiling
    EXPECT_EQ(MemoryUses().total, base + 1000);
    EXPECT_FALSE(a.Add(1));
    // Holding less gives back the rest at once.
    EXPECT_TRUE(a.Hold(100));
    EXPECT_EQ(MemoryUses().total, base + 500);
    EXPECT_TRUE(a.Hold(600));
  }
  EXPECT_EQ(MemoryUses().total, base);
  EXPECT_EQ(Held(MemoryUse::Working), 0);
  EXPECT_EQ(Held(MemoryUse::Answer), 0);
}

TEST(MemCeiling, TheCacheGivesWayFirst) {
  const std::int64_t base = MemoryUses().total;
  CeilingScope scope(base + 1000);
  ChargeCache(900);  // the cache is charged past nothing: never refused
  std::int64_t asked = 0;
  SetCacheGiveWay([&](std::int64_t need) {
    asked = need;
    // A cache that lets go exactly what the charge needs.
    ChargeCache(-(MemoryUses().total + need - MemoryCeiling()));
  });
  MemoryLease w(MemoryUse::Working);
  EXPECT_TRUE(w.Add(300));
  EXPECT_EQ(asked, 300);
  EXPECT_EQ(MemoryUses().bytes[int(MemoryUse::Cache)], 700);  // gave 900 + 300 - 1000
  EXPECT_EQ(MemoryUses().total, base + 1000);
  // A cache with nothing more to give: refused, and what is held stays.
  SetCacheGiveWay([&](std::int64_t) {});
  EXPECT_FALSE(w.Add(1));
  EXPECT_EQ(w.held(), 300);
  w.Clear();
  ChargeCache(-700);
  EXPECT_EQ(MemoryUses().total, base);
}

TEST(MemCeiling, NoCeilingTakesEverything) {
  CeilingScope scope(0);
  MemoryLease a(MemoryUse::Export);
  EXPECT_TRUE(a.Add(std::int64_t(1) << 50));
  EXPECT_EQ(Held(MemoryUse::Export), std::int64_t(1) << 50);
}

TEST(MemCeiling, FiguresNameEveryUse) {
  CeilingScope scope(std::int64_t(256) << 20);
  MemoryLease a(MemoryUse::Body);
  ASSERT_TRUE(a.Add(std::int64_t(3) << 20));
  const std::string s = MemoryUsesText();
  EXPECT_NE(s.find("ceiling 256 MB"), std::string::npos) << s;
  EXPECT_NE(s.find("request bodies 3 MB"), std::string::npos) << s;
  for (int i = 0; i < kMemoryUses; ++i) {
    EXPECT_NE(s.find(std::string(MemoryUseName(MemoryUse(i)))), std::string::npos) << s;
  }
  EXPECT_GE(MemoryUses().peak, MemoryUses().total);
}

}  // namespace
}  // namespace toolkit
