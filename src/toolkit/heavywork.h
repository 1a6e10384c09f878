// Work that takes the machine's cores while it lasts (an import, a
// regeneration run, a hand-run rebuild), counted process-wide, and the
// threads that give way to it: work that can wait (the answers made after a
// run for the pages' first asks) runs on a thread marked as giving way, and
// waits at its next read while any such work is under way, and for a short
// while after the last piece ended (the grace), so that work handed in turn
// (a run's end, then the rebuilds asked one after another; the imports, then
// the run) does not find the reads of what waited already under way in the
// moment between two pieces. A read already started ends as it would; the
// next waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace toolkit {

// One more piece of heavy work under way until HeavyWorkEnded.
void HeavyWorkBegan();
void HeavyWorkEnded();
int HeavyWorkUnderWay();

// One more piece of heavy work under way while it lives (a route's own
// rebuild that no run guard counts).
class HeavyWorkMark {
 public:
  HeavyWorkMark() { HeavyWorkBegan(); }
  ~HeavyWorkMark() { HeavyWorkEnded(); }
  HeavyWorkMark(const HeavyWorkMark&) = delete;
  HeavyWorkMark& operator=(const HeavyWorkMark&) = delete;
};

// While it lives, the thread that made it gives way to heavy work; stop (when
// given) ends a wait early (a background thread asked to end).
class GivingWay {
 public:
  explicit GivingWay(std::stop_token stop = {});
  ~GivingWay();
  GivingWay(const GivingWay&) = delete;
  GivingWay& operator=(const GivingWay&) = delete;

 private:
  bool before_;
  std::stop_token stopBefore_;
};

// While it lives, the thread that made it does not give way, even inside a
// GivingWay (work among what can wait that a page asks first).
class NotGivingWay {
 public:
  NotGivingWay();
  ~NotGivingWay();
  NotGivingWay(const NotGivingWay&) = delete;
  NotGivingWay& operator=(const NotGivingWay&) = delete;

 private:
  bool before_;
};

// Whether the calling thread gives way (is inside a GivingWay).
bool GivesWay();

// Whether a thread giving way would wait now: heavy work under way, or its
// last piece ended less than the grace ago.
bool GivingWayNow();

// The grace after the last piece of heavy work ended (1 s unless set; tests
// set their own).
void SetGiveWayGrace(std::chrono::milliseconds grace);
std::chrono::milliseconds GiveWayGrace();

// Where a thread may wait before work of its own (a read): on a thread that
// gives way, waits while heavy work is under way and through the grace after
// it (heavy work begun again within the grace is waited for too); elsewhere
// returns at once. True when it waited.
bool GiveWay();
// How long the calling thread has waited in GiveWay in all (ns).
std::int64_t GaveWayNs();

// How often threads waited in GiveWay since the process began, and how many
// wait now.
struct GiveWayFigures {
  std::uint64_t waits = 0;
  int waiting = 0;
};
GiveWayFigures GiveWayCounts();

}  // namespace toolkit
