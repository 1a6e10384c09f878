// The side-by-side scheduler on its own: places, weights, the order of the
// records, a stop. (How each edition's run places its pieces is tested with
// the run: edition/engines/run/run_test.cpp, 2016/run/run_test.cpp.)
#include "edition/engines/run/schedule.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace edition::engines::run {
namespace {

// What the pieces saw of each other, kept under one lock.
struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  unsigned running = 0, weight = 0, mostWeight = 0;
  std::vector<unsigned> runningAtStart;
  std::vector<char> started, startedWhileAlone;
  int aloneRunning = -1;
  std::vector<std::size_t> recorded;

  explicit Watch(std::size_t n) : runningAtStart(n), started(n), startedWhileAlone(n) {}
};

// Each piece i works until piece `waitFor[i]` has started (a minute at
// most, so that a fault fails rather than hangs; npos: a few milliseconds)
// and notes what ran beside it.
SideBySide Pieces(Watch& w, const std::vector<unsigned>& weights, const std::vector<std::size_t>& waitFor,
                  std::vector<char>& metPartner) {
  SideBySide s;
  const std::size_t n = weights.size();
  s.waits.resize(n);
  s.weight = weights;
  metPartner.assign(n, 0);
  s.work = [&w, weights, waitFor, &metPartner](std::size_t i) {
    std::unique_lock lock(w.mu);
    w.started[i] = 1;
    w.runningAtStart[i] = ++w.running;
    w.weight += weights[i];
    w.mostWeight = std::max(w.mostWeight, w.weight);
    if (w.aloneRunning >= 0) w.startedWhileAlone[i] = 1;
    w.cv.notify_all();
    if (waitFor[i] != std::size_t(-1)) {
      metPartner[i] = w.cv.wait_for(lock, std::chrono::minutes(1), [&] { return w.started[waitFor[i]] != 0; });
    } else {
      w.cv.wait_for(lock, std::chrono::milliseconds(20), [] { return false; });
    }
    --w.running;
    w.weight -= weights[i];
    w.cv.notify_all();
  };
  s.record = [&w](std::size_t i) {
    std::lock_guard lock(w.mu);
    w.recorded.push_back(i);
  };
  return s;
}

// Pieces placed alone run through s's work, as the others, and are recorded
// with them (s stays where it is while it runs).
void AloneThroughWork(Watch& w, SideBySide& s) {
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
}

// Pieces side by side hold at most the weight allowed together; a piece
// heavier than that alone runs with nothing beside it; light pieces still
// run beside each other; records follow the pieces' order.
TEST(SideBySideTest, PiecesRunNoHeavierTogetherThanAllowedAndAreRecordedInOrder) {
  constexpr std::size_t npos = std::size_t(-1);
  struct Case {
    const char* what;
    std::vector<unsigned> weights;
    unsigned weightAtOnce;
    // Two light pieces that must meet (the first waits for the second).
    std::size_t light, partner;
    // A piece heavier than what is allowed together (npos: none).
    std::size_t heavy;
  } cases[] = {
      {"two heavy ones never together", {2, 2, 2, 1, 1, 2}, 3, 3, 4, npos},
      {"a heavy one beside a light one, not beside two", {2, 1, 1, 2, 0, 0}, 3, 4, 5, npos},
      {"one heavier than allowed runs with nothing beside it", {1, 1, 5, 1, 1, 1}, 3, 3, 4, 2},
      {"weightless pieces are counted only by places", {0, 0, 0, 0, 3, 3}, 3, 0, 1, npos},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Watch w(k.weights.size());
    std::vector<std::size_t> waitFor(k.weights.size(), npos);
    waitFor[k.light] = k.partner;
    std::vector<char> met;
    SideBySide s = Pieces(w, k.weights, waitFor, met);
    s.stepsAtOnce = s.programsAtOnce = 4;
    s.weightAtOnce = k.weightAtOnce;
    const SideBySideResult r = RunSideBySide(s);
    EXPECT_EQ(r.end, SideBySideEnd::Done);
    unsigned limit = k.weightAtOnce;
    if (k.heavy != npos) {
      EXPECT_EQ(w.runningAtStart[k.heavy], 1u) << "the heavy piece started beside another";
      limit = std::max(limit, k.weights[k.heavy]);
    }
    EXPECT_LE(w.mostWeight, limit);
    EXPECT_TRUE(met[k.light]) << "two light pieces did not run beside each other";
    std::vector<std::size_t> order(k.weights.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    EXPECT_EQ(w.recorded, order);
  }
}

// A piece placed alone starts once every earlier piece has ended and been
// recorded, and nothing starts beside it; pieces wait for those in their
// `after`; a begin that says stop ends the run after the pieces before it.
TEST(SideBySideTest, AlonePiecesWaitsAndAStopAreKept) {
  constexpr std::size_t npos = std::size_t(-1);
  {
    SCOPED_TRACE("alone and after");
    Watch w(6);
    std::vector<char> met;
    SideBySide s = Pieces(w, {0, 0, 0, 0, 0, 0}, std::vector<std::size_t>(6, npos), met);
    s.stepsAtOnce = 3;
    s.waits[2].place = Place::Alone;
    // Piece 4 waits for piece 3.
    s.waits[4].after = {3};
    AloneThroughWork(w, s);
    std::vector<std::vector<char>> endedAtStart(6);
    const auto inner = s.work;
    std::vector<char> ended(6);
    s.work = [&](std::size_t i) {
      {
        std::lock_guard lock(w.mu);
        endedAtStart[i] = ended;
      }
      inner(i);
      std::lock_guard lock(w.mu);
      ended[i] = 1;
    };
    EXPECT_EQ(RunSideBySide(s).end, SideBySideEnd::Done);
    EXPECT_EQ(endedAtStart[2], (std::vector<char>{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(w.runningAtStart[2], 1u);
    for (std::size_t i : {3u, 4u, 5u}) EXPECT_FALSE(w.startedWhileAlone[i]) << i;
    EXPECT_TRUE(endedAtStart[3][2] && endedAtStart[5][2]) << "a piece after the alone one started before it ended";
    EXPECT_TRUE(endedAtStart[4][3]) << "piece 4 started before the piece it waits for ended";
    EXPECT_EQ(w.recorded, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  }
  {
    SCOPED_TRACE("a stop");
    Watch w(4);
    std::vector<char> met;
    SideBySide s = Pieces(w, {0, 0, 0, 0}, std::vector<std::size_t>(4, npos), met);
    s.stepsAtOnce = 1;
    s.begin = [](std::size_t i) { return i != 2; };
    EXPECT_EQ(RunSideBySide(s).end, SideBySideEnd::Stopped);
    EXPECT_EQ(w.recorded, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(w.started[2] || w.started[3]);
  }
}

}  // namespace
}  // namespace edition::engines::run
