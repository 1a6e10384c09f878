// One ceiling over the big memory users of the process.
//
// Each user charges the bytes it is about to hold and releases them when it
// lets them go: the embedded store's cache of decoded documents, the working
// sets of sortings and groupings, answers being built, request bodies, export
// jobs. The cache is charged as it is (it never refuses: it gives way
// instead); every other charge that would take the total past the ceiling
// first asks the cache to give way, and is refused when that is not enough.
// A refused request answers kOverCeilingText and the process goes on serving
// everyone else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace toolkit {

inline constexpr std::string_view kOverCeilingText =
    "This request needs more memory than the server may use; narrow the filters";

enum class MemoryUse { Cache, Working, Answer, Body, Export };
inline constexpr int kMemoryUses = 5;
// What a use is called in the figures ("store cache", "sorts and groupings", ...).
std::string_view MemoryUseName(MemoryUse u);

// The ceiling at start: five eighths of the physical memory, leaving the
// rest of the host its room (page cache, other programs).
std::int64_t DefaultMemoryCeiling();
// 0: no ceiling (every charge is taken).
void SetMemoryCeiling(std::int64_t bytes);
std::int64_t MemoryCeiling();

// With measuring on, charges count the memory the process has allocated
// beyond what is charged (working sets of other code, estimates short of the
// truth) as taken, and the allocator's free memory is handed back to the
// system when the resident memory runs well past what is in use: the ceiling
// then holds for the process as the operating system sees it. Off at start
// (tests of single users).
void MeasureResident(bool on);
// The process's resident bytes now (0 where the system does not tell).
std::int64_t ResidentBytes();
// What a charge must fit beside the charged total: the memory allocated
// beyond it (when measuring), else nothing.
std::int64_t UnchargedBytes();
// The same on the allocator's figure read now, whatever that costs: for a
// decision to refuse, which a figure kept from an earlier moment (another
// request's working memory, since let go) must not make.
std::int64_t UnchargedBytesNow();
// The least pause between two readings of the allocator's figure behind
// UnchargedBytes (2 ms at start; a reading that costs more waits longer).
// For tests that need a figure kept from an earlier moment.
void SetLeastHeapPause(std::chrono::nanoseconds d);
// When measuring and holding much more resident memory than is in use:
// has the allocator's free memory handed back to the system, by a thread of
// its own (no caller waits for the walk of the heap). One that must wait for
// the pause after the last (or for a new reading of the heap's figure) is
// made once that is over, so that memory let go just before a quiet spell
// leaves the process too.
void ReturnFreeMemory();
// Memory the process maps apart from the allocator and holds a while (a
// file's text being imported) moves by delta: not free memory the allocator
// could hand back, so hand-backs leave it out of what they measure.
void NoteMappedOutsideHeap(std::int64_t delta);
// Times that thread has been at a hand-back since the process started (for
// tests).
std::int64_t OwedHandBacksMade();
// Hand-backs made since the process started, by whichever thread (each one
// memory given back to the system, not a look that found nothing to give).
std::int64_t HandBacksMade();

// Called when a charge would pass the ceiling: frees what the cache can let
// go until the charged total with `need` more fits (the store registers it;
// nothing when none is set). With need 0 it brings the cache back within
// its own budget.
void SetCacheGiveWay(std::function<void(std::int64_t need)> fn);
// After a piece of work (a request), with no lock held: the cache back
// within its budget (what a request loaded past it is let go once no one
// uses it), then ReturnFreeMemory.
void SettleAfterWork();

// The cache's charge moves by delta (never refused).
void ChargeCache(std::int64_t delta);
// Charges n bytes to u; false (nothing charged, the refusal counted) when the
// total would pass the ceiling even after the cache gave way.
// A charge of sorts and groupings taken then has the cache give way with
// nothing more wanted: the store's budget covers them and its documents
// together.
bool TryCharge(MemoryUse u, std::int64_t n);
void ReleaseCharge(MemoryUse u, std::int64_t n);

struct MemoryUseFigures {
  std::int64_t ceiling = 0;
  std::int64_t bytes[kMemoryUses] = {};
  std::int64_t total = 0;
  std::int64_t peak = 0;      // highest total since start
  std::int64_t refusals = 0;  // charges refused since start
};
MemoryUseFigures MemoryUses();
// The figures as one line: "ceiling 256 MB; store cache 120 MB, sorts and
// groupings 80 MB, ...".
std::string MemoryUsesText();

// Bytes one piece of work holds under one use, released together when it ends.
class MemoryLease {
 public:
  explicit MemoryLease(MemoryUse u) : use_(u) {}
  MemoryLease(const MemoryLease&) = delete;
  MemoryLease& operator=(const MemoryLease&) = delete;
  ~MemoryLease() { Clear(); }
  // Charges n more; false when refused (what is held stays).
  bool Add(std::int64_t n);
  // Holds n in all from now on (more or less than before); false when growing
  // is refused.
  bool Hold(std::int64_t n);
  void Clear();
  std::int64_t held() const { return held_; }

 private:
  MemoryUse use_;
  std::int64_t held_ = 0;
};

}  // namespace toolkit
