#include "toolkit/heavywork.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace toolkit {

namespace {

struct HeavyWorkState {
  std::mutex mu;
  std::condition_variable_any cv;
  int underWay = 0;
  int waiting = 0;
  std::uint64_t waits = 0;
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
  std::lock_guard lk(s.mu);
  ++s.underWay;
}

void HeavyWorkEnded() {
  HeavyWorkState& s = State();
  {
    std::lock_guard lk(s.mu);
    if (s.underWay > 0) --s.underWay;
  }
  s.cv.notify_all();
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

bool GivesWay() { return t_givesWay; }

bool GiveWay() {
  if (!t_givesWay) return false;
  HeavyWorkState& s = State();
  std::unique_lock lk(s.mu);
  if (s.underWay == 0 || t_stop.stop_requested()) return false;
  ++s.waits;
  ++s.waiting;
  const auto t0 = std::chrono::steady_clock::now();
  s.cv.wait(lk, t_stop, [&] { return s.underWay == 0; });
  t_waitedNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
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
