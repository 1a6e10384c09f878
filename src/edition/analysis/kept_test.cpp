#include "edition/analysis/kept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "toolkit/heavywork.h"

namespace edition::analysis {
namespace {

// The answers made after a run wait for an import or a run that begins
// meanwhile: a job handed while one is under way starts once it has ended,
// and its reads give way too (the store's reads wait at GiveWay).
TEST(BackgroundFoldsTest, AJobWaitsWhileAnImportOrARunIsUnderWayAndItsReadsGiveWay) {
  AwaitBackgroundFolds();
  const int waitingBefore = toolkit::GiveWayCounts().waiting;
  toolkit::HeavyWorkBegan();
  std::atomic<bool> ran{false};
  std::atomic<bool> givesWay{false};
  FoldInBackground([&] {
    givesWay = toolkit::GivesWay();
    ran = true;
  });
  while (!ran.load() && toolkit::GiveWayCounts().waiting == waitingBefore) std::this_thread::yield();
  EXPECT_FALSE(ran.load()) << "the job ran while heavy work was under way";
  toolkit::HeavyWorkEnded();
  AwaitBackgroundFolds();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(givesWay.load()) << "the job's own reads would not give way";

  // With nothing under way a job runs at once.
  std::atomic<bool> second{false};
  FoldInBackground([&] { second = true; });
  AwaitBackgroundFolds();
  EXPECT_TRUE(second.load());
}

}  // namespace
}  // namespace edition::analysis
