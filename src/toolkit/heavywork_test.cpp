#include "toolkit/heavywork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace toolkit {
namespace {

// A thread giving way that calls GiveWay once: passed once it has
// returned, waited what it returned (read after Join).
struct GivingWayThread {
  std::atomic<bool> passed{false};
  bool waited = false;
  std::thread t{[this] {
    GivingWay mark;
    waited = GiveWay();
    passed = true;
  }};
  void Join() { t.join(); }
};

// Until the thread has begun to wait in GiveWay or has passed it.
void UntilWaitingOrPassed(const std::atomic<bool>& passed, int waitingBefore) {
  while (!passed.load() && GiveWayCounts().waiting == waitingBefore) std::this_thread::yield();
}

TEST(GiveWayTest, AThreadGivingWayWaitsWhileHeavyWorkIsUnderWayAndOnlyThen) {
  ASSERT_EQ(HeavyWorkUnderWay(), 0);
  // Nothing under way: no wait, marked or not.
  {
    GivingWay mark;
    EXPECT_TRUE(GivesWay());
    EXPECT_FALSE(GiveWay());
  }
  EXPECT_FALSE(GivesWay());

  // Two pieces under way: a thread not marked passes at once; a marked one
  // waits until both have ended.
  HeavyWorkBegan();
  HeavyWorkBegan();
  EXPECT_EQ(HeavyWorkUnderWay(), 2);
  EXPECT_FALSE(GiveWay());
  const GiveWayFigures before = GiveWayCounts();
  GivingWayThread t;
  UntilWaitingOrPassed(t.passed, before.waiting);
  EXPECT_FALSE(t.passed.load()) << "passed while heavy work was under way";
  EXPECT_EQ(GiveWayCounts().waiting, before.waiting + 1);
  HeavyWorkEnded();
  EXPECT_FALSE(t.passed.load()) << "passed with one piece still under way";
  HeavyWorkEnded();
  t.Join();
  EXPECT_TRUE(t.passed.load());
  EXPECT_TRUE(t.waited);
  EXPECT_EQ(GiveWayCounts().waits, before.waits + 1);
  EXPECT_EQ(GiveWayCounts().waiting, before.waiting);
  EXPECT_EQ(HeavyWorkUnderWay(), 0);
  HeavyWorkEnded();  // an end too many leaves the count at none
  EXPECT_EQ(HeavyWorkUnderWay(), 0);
}

TEST(GiveWayTest, AStopRequestEndsTheWaitAndTheMarkEndsWithItsScope) {
  HeavyWorkBegan();
  std::stop_source stop;
  std::atomic<bool> passed{false};
  bool givesAfter = true;
  const int waitingBefore = GiveWayCounts().waiting;
  std::thread t([&] {
    {
      GivingWay mark(stop.get_token());
      (void)GiveWay();
    }
    givesAfter = GivesWay();
    passed = true;
  });
  UntilWaitingOrPassed(passed, waitingBefore);
  EXPECT_FALSE(passed.load());
  stop.request_stop();
  t.join();
  EXPECT_TRUE(passed.load());
  EXPECT_FALSE(givesAfter);
  EXPECT_EQ(HeavyWorkUnderWay(), 1) << "the stop ends the wait, not the work";
  HeavyWorkEnded();
}

}  // namespace
// Heavy work handed in turn (a run's end, then rebuilds asked one after
// another) leaves a moment between two pieces: a thread giving way waits
// through the grace after the last piece ended, and for a piece begun within
// it, so that its reads are not already under way when the next piece
// starts. A thread not giving way never waits.
TEST(GiveWayTest, AThreadGivingWayWaitsThroughTheGraceAfterHeavyWorkAndForWorkBegunWithinIt) {
  ASSERT_EQ(HeavyWorkUnderWay(), 0);
  const std::chrono::milliseconds before = GiveWayGrace();
  EXPECT_EQ(before, std::chrono::milliseconds(1000));
  SetGiveWayGrace(std::chrono::hours(1));  // cannot pass during the test
  HeavyWorkBegan();
  HeavyWorkEnded();
  EXPECT_EQ(HeavyWorkUnderWay(), 0);
  EXPECT_TRUE(GivingWayNow()) << "the grace after the end";
  EXPECT_FALSE(GiveWay()) << "a thread not giving way waited";

  const GiveWayFigures figures = GiveWayCounts();
  GivingWayThread t;
  UntilWaitingOrPassed(t.passed, figures.waiting);
  EXPECT_FALSE(t.passed.load()) << "passed within the grace";
  // Work begun within the grace is waited for, and the grace starts again
  // at its end.
  HeavyWorkBegan();
  EXPECT_TRUE(GivingWayNow());
  HeavyWorkEnded();
  EXPECT_FALSE(t.passed.load()) << "passed as the second piece ended, within the grace";
  EXPECT_EQ(GiveWayCounts().waiting, figures.waiting + 1);
  // The grace over, the thread goes on.
  SetGiveWayGrace(std::chrono::milliseconds(0));
  t.Join();
  EXPECT_TRUE(t.waited);
  EXPECT_EQ(GiveWayCounts().waits, figures.waits + 1);
  EXPECT_FALSE(GivingWayNow());
  {
    GivingWay mark;
    EXPECT_FALSE(GiveWay()) << "waited with nothing under way and no grace";
  }
  SetGiveWayGrace(before);
}

TEST(GiveWayTest, AMarkCountsAsHeavyWorkWhileItLives) {
  const int before = HeavyWorkUnderWay();
  {
    const HeavyWorkMark one;
    EXPECT_EQ(HeavyWorkUnderWay(), before + 1);
    {
      const HeavyWorkMark two;
      EXPECT_EQ(HeavyWorkUnderWay(), before + 2);
    }
    EXPECT_EQ(HeavyWorkUnderWay(), before + 1);
  }
  EXPECT_EQ(HeavyWorkUnderWay(), before);
}

TEST(GiveWayTest, AThreadNotGivingWayReadsThroughHeavyWorkUntilItsScopeEnds) {
  HeavyWorkBegan();
  {
    GivingWay mark;
    {
      const NotGivingWay now;
      EXPECT_FALSE(GivesWay());
      EXPECT_FALSE(GiveWay()) << "waited while not giving way";
    }
    EXPECT_TRUE(GivesWay()) << "the thread still gives way once the scope has ended";
  }
  EXPECT_FALSE(GivesWay());
  HeavyWorkEnded();
}

}  // namespace toolkit
