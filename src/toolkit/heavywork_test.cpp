#include "toolkit/heavywork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace toolkit {
namespace {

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
  std::atomic<bool> passed{false};
  bool waited = false;
  std::thread t([&] {
    GivingWay mark;
    waited = GiveWay();
    passed = true;
  });
  UntilWaitingOrPassed(passed, before.waiting);
  EXPECT_FALSE(passed.load()) << "passed while heavy work was under way";
  EXPECT_EQ(GiveWayCounts().waiting, before.waiting + 1);
  HeavyWorkEnded();
  EXPECT_FALSE(passed.load()) << "passed with one piece still under way";
  HeavyWorkEnded();
  t.join();
  EXPECT_TRUE(passed.load());
  EXPECT_TRUE(waited);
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
}  // namespace toolkit
