// Work that takes the machine's cores while it lasts (an import, a
// regeneration run, a hand-run rebuild), counted process-wide, and the
// threads that give way to it: work that can wait (the answers made after a
// run for the pages' first asks) runs on a thread marked as giving way, and
// waits at its next read while any such work is under way. A read already
// started ends as it would; the next waits.
#pragma once

#include <cstdint>
#include <stop_token>

namespace toolkit {

// One more piece of heavy work under way until HeavyWorkEnded.
void HeavyWorkBegan();
void HeavyWorkEnded();
int HeavyWorkUnderWay();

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

// Whether the calling thread gives way (is inside a GivingWay).
bool GivesWay();

// Where a thread may wait before work of its own (a read): on a thread that
// gives way, waits while heavy work is under way; elsewhere returns at once.
// True when it waited.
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
