// The side-by-side scheduler on its own: how many run at once, places, the
// order of the records, a stop. (How each edition's run places its pieces
// is tested with the run: edition/engines/run/run_test.cpp,
// 2016/run/run_test.cpp.)
#include "edition/engines/run/schedule.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/memceiling.h"

namespace edition::engines::run {
namespace {

// What the pieces saw of each other, kept under one lock.
struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  unsigned running = 0, most = 0;
  std::vector<char> started, ended, startedWhileAlone;
  // The pieces ended as each started.
  std::vector<std::vector<char>> endedAtStart;
  std::vector<unsigned> runningAtStart;
  int aloneRunning = -1;
  std::vector<std::size_t> recorded;

  explicit Watch(std::size_t n)
      : started(n), ended(n), startedWhileAlone(n), endedAtStart(n), runningAtStart(n) {}
};

// n pieces placed Beside, each working until `until` holds (a minute at
// most, so that a fault fails rather than hangs) and a few milliseconds
// more, noting what ran beside it; pieces placed alone run the same
// work (s stays where it is while it runs).
void Pieces(Watch& w, SideBySide& s, std::size_t n, std::function<bool()> until = {}) {
  s.waits.assign(n, ItemWaits{});
  s.work = [&w, until](std::size_t i) {
    std::unique_lock lock(w.mu);
    w.started[i] = 1;
    w.endedAtStart[i] = w.ended;
    w.runningAtStart[i] = ++w.running;
    w.most = std::max(w.most, w.running);
    if (w.aloneRunning >= 0 && w.aloneRunning != int(i)) w.startedWhileAlone[i] = 1;
    w.cv.notify_all();
    if (until) w.cv.wait_for(lock, std::chrono::minutes(1), until);
    // Long enough for a piece started too soon to show.
    w.cv.wait_for(lock, std::chrono::milliseconds(20), [] { return false; });
    --w.running;
    w.ended[i] = 1;
    w.cv.notify_all();
  };
  s.alone = [&w, &s](std::size_t i) {
    {
      std::lock_guard lock(w.mu);
      w.aloneRunning = int(i);
    }
    s.work(i);
    std::lock_guard lock(w.mu);
    w.aloneRunning = -1;
    w.recorded.push_back(i);
    return true;
  };
  s.record = [&w](std::size_t i) {
    std::lock_guard lock(w.mu);
    w.recorded.push_back(i);
  };
}

// No more pieces run at once than allowed: steps and programs each up to
// their own count, and both together up to theirs; up to that they run
// beside each other; the records follow the pieces' order.
TEST(SideBySideTest, PiecesRunAtMostSoManyAtOnceAndAreRecordedInOrder) {
  struct Case {
    const char* what;
    unsigned allAtOnce;
    unsigned most;  // running together, seen
  } cases[] = {
      {"steps and programs each up to their count", std::numeric_limits<unsigned>::max(), 6},
      {"both together up to theirs", 3, 3},
      {"one at a time", 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Watch w(6);
    SideBySide s;
    // Each piece waits until as many as allowed run, or every piece has
    // started (the last ones may be fewer).
    Pieces(w, s, 6, [&w, &k] {
      return w.running >= k.most || std::count(w.started.begin(), w.started.end(), 1) == 6;
    });
    for (std::size_t i : {1u, 3u, 5u}) s.waits[i].place = Place::Program;
    s.stepsAtOnce = s.programsAtOnce = 3;
    s.allAtOnce = k.allAtOnce;
    EXPECT_EQ(RunSideBySide(s).end, SideBySideEnd::Done);
    EXPECT_EQ(w.most, k.most);
    EXPECT_EQ(w.recorded, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  }
}

// A piece placed alone starts once every earlier piece has ended and been
// recorded, and nothing starts beside it; pieces wait for those in their
// `after`; a begin that says stop ends the run after the pieces before it.
TEST(SideBySideTest, AlonePiecesWaitsAndAStopAreKept) {
  {
    SCOPED_TRACE("alone and after");
    Watch w(6);
    SideBySide s;
    Pieces(w, s, 6);
    s.stepsAtOnce = 3;
    s.waits[2].place = Place::Alone;
    // Piece 4 waits for piece 3.
    s.waits[4].after = {3};
    EXPECT_EQ(RunSideBySide(s).end, SideBySideEnd::Done);
    EXPECT_EQ(w.endedAtStart[2], (std::vector<char>{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(w.runningAtStart[2], 1u);
    for (std::size_t i : {3u, 4u, 5u}) EXPECT_FALSE(w.startedWhileAlone[i]) << i;
    EXPECT_TRUE(w.endedAtStart[3][2] && w.endedAtStart[5][2]) << "a piece after the alone one started before it ended";
    EXPECT_TRUE(w.endedAtStart[4][3]) << "piece 4 started before the piece it waits for ended";
    EXPECT_EQ(w.recorded, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  }
  {
    SCOPED_TRACE("a stop");
    Watch w(4);
    SideBySide s;
    Pieces(w, s, 4);
    s.stepsAtOnce = 1;
    s.begin = [](std::size_t i) { return i != 2; };
    EXPECT_EQ(RunSideBySide(s).end, SideBySideEnd::Stopped);
    EXPECT_EQ(w.recorded, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(w.started[2] || w.started[3]);
  }
}

// What a piece freed leaves the process as the piece ends, whether it ran
// beside others or alone: the piece after it finds the resident memory
// back near where it was before (the allocator alone would keep the freed
// pages for seconds).
TEST(SideBySideTest, WhatAPieceFreedLeavesTheProcessAsItEnds) {
  constexpr std::size_t kBlock = 64 << 10, kBlocks = 4096;  // 256 MiB
  for (const Place place : {Place::Beside, Place::Alone}) {
    SCOPED_TRACE(place == Place::Alone ? "alone" : "beside");
    SideBySide s;
    s.waits.assign(2, ItemWaits{});
    s.waits[0].place = place;
    s.waits[1].after = {0};
    std::int64_t before = 0, after = 0;
    s.work = [&](std::size_t i) {
      if (i == 1) {
        after = toolkit::ResidentBytes();
        return;
      }
      before = toolkit::ResidentBytes();
      std::vector<char*> blocks;
      for (std::size_t k = 0; k < kBlocks; ++k) {
        char* b = new char[kBlock];
        for (std::size_t at = 0; at < kBlock; at += 4096) b[at] = char(k);
        asm volatile("" : : "r"(b) : "memory");  // the blocks are made and written
        blocks.push_back(b);
      }
      for (char* b : blocks) delete[] b;
    };
    s.alone = [&](std::size_t i) {
      s.work(i);
      return true;
    };
    ASSERT_EQ(RunSideBySide(s).end, SideBySideEnd::Done);
    ASSERT_GT(before, 0) << "the resident memory is not known here";
    EXPECT_LT(after - before, std::int64_t(kBlock * kBlocks / 8))
        << "resident before the piece " << (before >> 20) << " MiB, after it " << (after >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace edition::engines::run
