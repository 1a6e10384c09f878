#include "edition/analysis/kept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/heavywork.h"
#include "toolkit/memceiling.h"

namespace edition::analysis {
namespace {

// The parts of one background job run side by side: each waits until all
// three have started, which they can only do on threads of their own; the
// wait for the background jobs returns once every part has run.
TEST(BackgroundFoldsTest, PartsOfAJobRunSideBySide) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, finished = 0;
  std::vector<std::function<void()>> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back([&] {
      std::unique_lock lk(mu);
      ++started;
      cv.notify_all();
      cv.wait(lk, [&] { return started == 3; });
      ++finished;
    });
  }
  FoldInBackground(std::move(parts), "side-by-side parts");
  // A job handed after them runs once a thread is free.
  bool after = false;
  FoldInBackground([&] {
    std::lock_guard lk(mu);
    after = true;
  });
  AwaitBackgroundFolds();
  std::lock_guard lk(mu);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(finished, 3);
  EXPECT_TRUE(after);
}

// A labelled job's line in the log names the preparations timed in each of
// its parts (those timed outside a job only run).
TEST(BackgroundFoldsTest, AJobsLogLineNamesThePreparationsOfEachPart) {
  AwaitBackgroundFolds();
  int ranOutside = 0;
  TimedPreparation("outside any job", [&] { ++ranOutside; });
  EXPECT_EQ(ranOutside, 1);
  std::atomic<int> ran{0};
  std::vector<std::function<void()>> parts;
  parts.push_back([&] {
    TimedPreparation("boxes of the first part", [&] { ++ran; });
    TimedPreparation("grid of the first part", [&] { ++ran; });
  });
  parts.push_back([&] { TimedPreparation("charts of the second part", [&] { ++ran; }); });
  testing::internal::CaptureStderr();
  FoldInBackground(std::move(parts), "timed job");
  AwaitBackgroundFolds();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran.load(), 3);
  const std::size_t at = log.find("timed job took ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("(parts: "), std::string::npos) << line;
  EXPECT_NE(line.find("; slowest: "), std::string::npos) << line;
  for (const char* name : {"boxes of the first part", "grid of the first part", "charts of the second part"}) {
    EXPECT_NE(line.find(std::string(name) + " "), std::string::npos) << name << " missing: " << line;
  }
  EXPECT_EQ(line.find("outside any job"), std::string::npos) << line;
}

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

// The parts that make the opening page's answers start while an import or
// a run is under way, and their reads do not give way; the job's other parts
// wait for it, and a part's thread gives way again in the next job.
TEST(BackgroundFoldsTest, AJobsOpeningPartsRunWhileAnImportOrARunIsUnderWay) {
  AwaitBackgroundFolds();
  const int waitingBefore = toolkit::GiveWayCounts().waiting;
  toolkit::HeavyWorkBegan();
  std::atomic<bool> opening{false}, rest{false};
  std::atomic<bool> openingGivesWay{true};
  std::vector<std::function<void()>> parts;
  parts.push_back([&] {
    openingGivesWay = toolkit::GivesWay();
    opening = true;
  });
  parts.push_back([&] { rest = true; });
  FoldInBackground(std::move(parts), "opening first", 1);
  while (!opening.load()) std::this_thread::yield();
  while (!rest.load() && toolkit::GiveWayCounts().waiting == waitingBefore) std::this_thread::yield();
  EXPECT_FALSE(openingGivesWay.load()) << "the opening part's reads would wait";
  EXPECT_FALSE(rest.load()) << "a part after the opening one ran while heavy work was under way";
  toolkit::HeavyWorkEnded();
  AwaitBackgroundFolds();
  EXPECT_TRUE(rest.load());

  std::atomic<bool> later{false};
  FoldInBackground([&] { later = toolkit::GivesWay(); });
  AwaitBackgroundFolds();
  EXPECT_TRUE(later.load()) << "a job after an opening part no longer gives way";
}

// A read claimed on a thread that gives way stands still while an import
// or a run is under way: an ask for its answer then reads for itself at
// once instead of waiting for the import or run to end (and the import or
// run, asking, never waits for what gives way to it). Once nothing heavy is
// under way, the ask waits for the claimed read as before.
TEST(KeptReadingTest, AReadGivingWayIsNotWaitedForWhileHeavyWorkIsUnderWay) {
  auto token = std::make_shared<int>(0);
  const KeptRead r{token, "giving way " + std::to_string(reinterpret_cast<std::uintptr_t>(token.get()))};
  KeptAnswers answers;
  std::mutex mu;
  std::condition_variable cv;
  bool claimed = false, release = false;
  std::thread claimant([&] {
    toolkit::GivingWay mark;
    KeptReading reading;
    EXPECT_TRUE(answers.Claim(r, reading));
    EXPECT_TRUE(reading.Held());
    std::unique_lock lk(mu);
    claimed = true;
    cv.notify_all();
    // Released once the ask has been answered, or once it waits (which it
    // must not while heavy work is under way): never before.
    while (!release && KeptReadWaits().waiting == 0) {
      lk.unlock();
      std::this_thread::yield();
      lk.lock();
    }
    reading.Release();
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return claimed; });
  }
  const std::uint64_t waitedBefore = KeptReadWaits().waited;
  toolkit::HeavyWorkBegan();
  toolkit::Value out;
  EXPECT_FALSE(answers.Find(r, out));
  EXPECT_EQ(KeptReadWaits().waited, waitedBefore) << "the ask waited for a read that gives way";
  toolkit::HeavyWorkEnded();
  {
    std::lock_guard lk(mu);
    release = true;
  }
  claimant.join();

  // With nothing heavy under way (and the grace after it over), an ask
  // meeting the claim waits for it.
  while (toolkit::GivingWayNow()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::atomic<bool> held{false};
  std::thread second([&] {
    toolkit::GivingWay mark;
    KeptReading reading;
    EXPECT_TRUE(answers.Claim(r, reading));
    held = true;
    while (KeptReadWaits().waiting == 0) std::this_thread::yield();
    answers.Keep(r, toolkit::Value(std::string("made")));
    reading.Release();
  });
  while (!held.load()) std::this_thread::yield();
  EXPECT_TRUE(answers.Find(r, out));
  EXPECT_EQ(out.AsString() ? *out.AsString() : std::string(), "made");
  EXPECT_EQ(KeptReadWaits().waited, waitedBefore + 1);
  second.join();
}


// The kept answers are bounded by their bytes, not by their number: a pass
// over the pages keeps hundreds of small answers, and every one of them is
// found on the next pass. Past the bytes the least recently used go first;
// what is kept is charged to the memory account, and an answer the ceiling
// refuses is not kept.
TEST(KeptAnswersTest, BoundedByBytesAndChargedWhileKept) {
  KeptAnswers kept;
  const auto answerBytes = [] { return toolkit::MemoryUses().bytes[int(toolkit::MemoryUse::Answer)]; };
  const std::int64_t before = answerBytes();
  auto token = std::make_shared<int>(1);
  // Every answer and key of the same size (five digits each).
  auto at = [&](int i) { return KeptRead{token, "answer " + std::to_string(10000 + i)}; };
  auto answerOf = [](int i) { return toolkit::Value(std::string(1000, char('a' + i % 26)) + std::to_string(10000 + i)); };
  auto found = [&](int i) {
    toolkit::Value out;
    return kept.Find(at(i), out) && out.AsString() && *out.AsString() == *answerOf(i).AsString();
  };

  // Far more small answers than any count of entries a page pass would
  // fill: all of them within the bytes, all kept and found.
  const int many = 1200;
  for (int i = 0; i < many; ++i) kept.Keep(at(i), answerOf(i));
  ASSERT_EQ(kept.Counts().entries, std::size_t(many));
  int missing = 0;
  for (int i = 0; i < many; ++i) missing += found(i) ? 0 : 1;
  EXPECT_EQ(missing, 0);
  const std::int64_t one = kept.Counts().bytes / many;  // each answer's estimate
  EXPECT_EQ(kept.Counts().bytes, one * many);
  EXPECT_GT(one, 1000);
  EXPECT_EQ(answerBytes() - before, kept.Counts().bytes);

  // Room for 100 answers: the 100 used last stay, the rest went, the
  // oldest first; the charge follows what is kept.
  KeptAnswers::Limits l;
  l.bytes = 100 * one + one / 2;
  kept.SetLimits(l);
  EXPECT_EQ(kept.Counts().entries, 100u);
  EXPECT_LE(kept.Counts().bytes, l.bytes);
  EXPECT_EQ(answerBytes() - before, kept.Counts().bytes);
  EXPECT_FALSE(found(many - 101));
  EXPECT_TRUE(found(many - 100));  // now the most recently used
  // A new answer lets the least recently used go (many - 99), not the one
  // just found.
  kept.Keep(at(many), answerOf(many));
  EXPECT_TRUE(found(many));
  EXPECT_TRUE(found(many - 100));
  EXPECT_FALSE(found(many - 99));
  EXPECT_LE(kept.Counts().bytes, l.bytes);
  EXPECT_EQ(answerBytes() - before, kept.Counts().bytes);

  // A ceiling with no room left: the answer is not kept, nothing charged.
  const std::int64_t ceiling = toolkit::MemoryCeiling();
  toolkit::SetMemoryCeiling(toolkit::MemoryUses().total + one / 2);
  const std::int64_t charged = answerBytes();
  kept.Keep(at(many + 1), answerOf(many + 1));
  toolkit::SetMemoryCeiling(ceiling);
  EXPECT_FALSE(found(many + 1));
  EXPECT_EQ(answerBytes(), charged);

  kept.Clear();
  EXPECT_EQ(kept.Counts().entries, 0u);
  EXPECT_EQ(answerBytes(), before);
}

}  // namespace
}  // namespace edition::analysis
