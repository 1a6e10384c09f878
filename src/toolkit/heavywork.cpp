#include "toolkit/heavywork.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace toolkit {

namespace {

using Clock = std::chrono::steady_clock;

struct HeavyWorkState {
  std::mutex mu;
  std::condition_variable_any cv;
  int underWay = 0;
  int waiting = 0;
  std::uint64_t waits = 0;
  // When the last piece ended (none yet: ended false).
  bool ended = false;
  Clock::time_point lastEnd;
  std::chrono::milliseconds grace{1000};

  // Under mu: whether a thread giving way waits now; until (when not under
  // way) is when the grace ends.
  bool Waits(Clock::time_point& until) const {
    if (underWay > 0) return true;
    if (!ended) return false;
    until = lastEnd + grace;
    return Clock::now() < until;
  }
};

HeavyWorkState& State() {
  // Never destroyed: background threads may still ask as the process ends.
  static HeavyWorkState* s = new HeavyWorkState();
  return *s;
}

thread_local bool t_givesWay = false;
thread_local std::stop_token t_stop;
thread_local std::int64_t t_waitedNs = 0;

}  // namespace

void HeavyWorkBegan() {
  HeavyWorkState& s = State();
  {
    std::lock_guard lk(s.mu);
    ++s.underWay;
  }
  s.cv.notify_all();  // those in the grace wait for this piece now
}

void HeavyWorkEnded() {
  HeavyWorkState& s = State();
  {
    std::lock_guard lk(s.mu);
    if (s.underWay > 0) --s.underWay;
    if (s.underWay == 0) {
      s.ended = true;
      s.lastEnd = Clock::now();
    }
  }
  s.cv.notify_all();
}

bool GivingWayNow() {
  HeavyWorkState& s = State();
  std::lock_guard lk(s.mu);
  Clock::time_point until;
  return s.Waits(until);
}

void SetGiveWayGrace(std::chrono::milliseconds grace) {
  HeavyWorkState& s = State();
  {
    std::lock_guard lk(s.mu);
    s.grace = grace;
  }
  s.cv.notify_all();
}

std::chrono::milliseconds GiveWayGrace() {
  HeavyWorkState& s = State();
  std::lock_guard lk(s.mu);
  return s.grace;
}

int HeavyWorkUnderWay() {
  HeavyWorkState& s = State();
  std::lock_guard lk(s.mu);
  return s.underWay;
}

GivingWay::GivingWay(std::stop_token stop) : before_(t_givesWay), stopBefore_(t_stop) {
  t_givesWay = true;
  t_stop = std::move(stop);
}

GivingWay::~GivingWay() {
  t_givesWay = before_;
  t_stop = std::move(stopBefore_);
}

NotGivingWay::NotGivingWay() : before_(t_givesWay) { t_givesWay = false; }

NotGivingWay::~NotGivingWay() { t_givesWay = before_; }

bool GivesWay() { return t_givesWay; }

bool GiveWay() {
  if (!t_givesWay) return false;
  HeavyWorkState& s = State();
  std::unique_lock lk(s.mu);
  Clock::time_point until;
  if (!s.Waits(until) || t_stop.stop_requested()) return false;
  ++s.waits;
  ++s.waiting;
  const auto t0 = Clock::now();
  while (s.Waits(until) && !t_stop.stop_requested()) {
    if (s.underWay > 0) {
      s.cv.wait(lk, t_stop, [&] { return s.underWay == 0; });
    } else {
      // Through the grace, unless heavy work begins again (or the grace is
      // set anew) before it ends.
      const int underWay = s.underWay;
      const auto grace = s.grace;
      s.cv.wait_until(lk, t_stop, until, [&] { return s.underWay != underWay || s.grace != grace; });
    }
  }
  t_waitedNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
  --s.waiting;
  return true;
}

std::int64_t GaveWayNs() { return t_waitedNs; }

GiveWayFigures GiveWayCounts() {
  HeavyWorkState& s = State();
  std::lock_guard lk(s.mu);
  return GiveWayFigures{s.waits, s.waiting};
}

}  // namespace toolkit
