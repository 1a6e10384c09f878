#include "edition/engines/run/schedule.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "toolkit/allocator.h"
#include "toolkit/parallel.h"

namespace edition::engines::run {

namespace {

// What a piece freed goes back to the system as it ends. Left in the
// allocator's arenas (those of the threads that made it, the kept threads
// of its groupings among them) it stays resident for seconds while the
// pieces started next, on other threads, take new memory: at a million
// rows the pieces started together after the run's largest grouping (run
// alone) peaked a gigabyte of free memory above what they held.
void EndOfPiece() { toolkit::ReturnFreePages(); }

}  // namespace

SideBySideResult RunSideBySide(const SideBySide& s) {
  const std::vector<ItemWaits>& waits = s.waits;
  const std::size_t n = waits.size();
  enum class State { Waiting, Running, Ended };
  std::vector<State> state(n, State::Waiting);
  std::mutex mu;
  std::condition_variable ended;
  // Pieces not placed Program and programs running.
  unsigned steps = 0, programs = 0;
  std::size_t recorded = 0, firstWaiting = 0;
  bool begun = true;
  SideBySideResult result;
  std::vector<toolkit::KeptThread> threads;
  threads.reserve(n);

  auto isFirst = [&](std::size_t i) { return i < s.first.size() && s.first[i]; };
  auto reads = [&](std::size_t reader, std::size_t prober) {
    return s.readsWhatItProbes && s.readsWhatItProbes(reader, prober);
  };
  // Pieces from here on do not start: a begin said stop there (under mu).
  std::size_t stopAt = n;
  // Whether piece i may start now, as placed (under mu). A piece placed
  // InOrder may start before earlier pieces that have not, unless one of
  // them reads what it probes; so may a piece that passes start before
  // earlier pieces placed InOrder, unless it reads what one of them probes.
  auto startable = [&](std::size_t i, bool atFirst, std::size_t end) -> bool {
    const Place place = waits[i].place;
    for (std::size_t j : waits[i].after) {
      if (state[j] != State::Ended) return false;
    }
    if (i >= end) {
      if (!waits[i].passes) return false;
      for (std::size_t j = firstWaiting; j < i; ++j) {
        if (state[j] == State::Waiting && waits[j].place == Place::InOrder && reads(i, j)) return false;
      }
    }
    if (place == Place::Alone) return atFirst && steps + programs == 0;
    if (steps + programs >= s.allAtOnce) return false;
    switch (place) {
      case Place::InOrder:
        if (steps >= s.stepsAtOnce) return false;
        for (std::size_t j = firstWaiting; j < i; ++j) {
          if (state[j] == State::Waiting && reads(j, i)) return false;
        }
        return true;
      case Place::Program:
        return programs < s.programsAtOnce;
      case Place::Beside:
        return steps < s.stepsAtOnce;
      case Place::Alone:
        break;
    }
    return false;
  };
  // What starts first, of the pieces before `end`: the first piece waiting
  // placed InOrder, when it is the last of them (nothing after it may start
  // before it), the programs and the pieces marked first waiting and what
  // those wait for, through what that waits for (under mu).
  auto urgentBefore = [&](std::size_t end) {
    std::vector<char> urgent(n, 0);
    for (std::size_t i = std::min(stopAt, n); i-- > firstWaiting;) {
      if (state[i] == State::Waiting &&
          (waits[i].place == Place::Program || isFirst(i) || (waits[i].place == Place::InOrder && i + 1 == end))) {
        urgent[i] = 1;
      }
      if (!urgent[i]) continue;
      for (std::size_t j : waits[i].after) {
        if (state[j] != State::Ended) urgent[j] = 1;
      }
    }
    return urgent;
  };
  // The piece to start now, if any (under mu).
  auto next = [&]() -> std::optional<std::size_t> {
    while (firstWaiting < n && state[firstWaiting] != State::Waiting) ++firstWaiting;
    // Only pieces that pass start after the first piece waiting that runs
    // alone or is placed InOrder (none after one that runs alone: they wait
    // for it), and none after a stop.
    const std::size_t last = std::min(stopAt, n);
    std::size_t end = last;
    for (std::size_t i = firstWaiting; i < end; ++i) {
      const Place place = waits[i].place;
      if (state[i] == State::Waiting && (place == Place::Alone || place == Place::InOrder)) {
        end = i + 1;
        break;
      }
    }
    const std::vector<char> urgent = urgentBefore(end);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = firstWaiting; i < last; ++i) {
        if (state[i] != State::Waiting || (pass == 0 && !urgent[i])) continue;
        if (startable(i, i == firstWaiting, end)) return i;
      }
    }
    return std::nullopt;
  };
  auto work = [&](std::size_t i) {
    s.work(i);
    EndOfPiece();
    {
      std::lock_guard<std::mutex> lock(mu);
      state[i] = State::Ended;
      --(waits[i].place == Place::Program ? programs : steps);
    }
    ended.notify_all();
  };

  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    if (programs == 0 && s.noProgramRuns) {
      lock.unlock();
      s.noProgramRuns();
      lock.lock();
    }
    // What has ended, in order (last before the choice: whatever ended
    // while the lock was let go is recorded first).
    while (recorded < n && state[recorded] == State::Ended) {
      const std::size_t i = recorded++;
      lock.unlock();
      if (s.record) s.record(i);
      lock.lock();
    }
    if (recorded == n || (!begun && recorded >= stopAt)) break;
    std::optional<std::size_t> at = next();
    if (!at && steps + programs == 0) {
      // Cannot happen with a sound schedule: the earliest piece waiting
      // waits only for earlier ones.
      result.end = SideBySideEnd::Stuck;
      result.at = firstWaiting;
      break;
    }
    if (!at) {
      ended.wait(lock);
      continue;
    }
    const std::size_t i = *at;
    if (waits[i].place == Place::Alone) {
      // Every earlier piece has ended (none waits before it, none runs);
      // those that ended while the lock was let go are recorded first, so
      // that it follows every earlier record.
      if (recorded < i) continue;
      state[i] = State::Running;
      lock.unlock();
      const bool ok = s.alone(i);
      EndOfPiece();
      lock.lock();
      if (!ok) {
        result.end = SideBySideEnd::Stopped;
        break;
      }
      state[i] = State::Ended;
      ++recorded;
      continue;
    }
    const bool program = waits[i].place == Place::Program;
    state[i] = State::Running;
    ++(program ? programs : steps);
    lock.unlock();
    if (s.begin && !s.begin(i)) {
      // The earlier pieces still run, as they would have before it.
      lock.lock();
      state[i] = State::Waiting;
      --(program ? programs : steps);
      begun = false;
      stopAt = std::min(stopAt, i);
      continue;
    }
    lock.lock();
    try {
      threads.emplace_back([&work, i] { work(i); });
    } catch (const std::system_error&) {  // no thread to be had: run it here
      lock.unlock();
      work(i);
      lock.lock();
    }
  }
  lock.unlock();
  threads.clear();
  if (!begun && result.end == SideBySideEnd::Done) result.end = SideBySideEnd::Stopped;
  return result;
}

bool AloneAtCount(bool alone, std::int64_t aloneFrom, const std::function<std::int64_t()>& count) {
  if (!alone) return false;
  if (aloneFrom <= 0) return true;
  const std::int64_t n = count();
  return n < 0 || n >= aloneFrom;
}

}  // namespace edition::engines::run
