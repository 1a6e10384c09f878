// The 2016 generation run: its body (emptying, stages, outside programs,
// progress record), its trigger (one run per edition, imports held apart),
// the start-up mark of a run the process left behind, and the two routes
// through the 2016 upload page's route table.
#include "2016/run/run.h"
#include "2016/run/indexes.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "2016/controllers/upload.h"
#include "2016/webext/profile.h"
#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/embedded/diskfull.h"
#include "edition/analysis/kept.h"
#include "edition/engines/handrun.h"
#include "edition/engines/run/testchild.h"
#include "edition/engines/import.h"
#include "edition/generate/steps.h"
#include "edition/engines/progress.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/dbc/mongo/testenv.h"
#include "routefixture.h"
#include "toolkit/convert.h"

namespace ed2016::run {
namespace {

namespace eng = edition::engines;
namespace fs = std::filesystem;
using toolkit::Error;
using toolkit::M;
using toolkit::Value;

std::int64_t IntField(const M& m, const std::string& key) { return toolkit::ToInt(m.Get(key), toolkit::RoundAuto); }

// Every record of the database's run log, in stored order.
std::vector<M> RunLogRecords(docstore::Session& raw, const std::string& database) {
  std::vector<M> out;
  auto c = raw.Find(database, "GenerateLog", docstore::FindOptions{});
  M d;
  while (!c.err && c.value->Next(d)) out.push_back(d);
  if (!c.err) c.value->Close();
  return out;
}

// ---- the body and the trigger over a database of their own ----

class RunBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<holdra::mongo::testing::TestDatabase>("embedded");
    auto c = db_->Open();
    ASSERT_FALSE(c.err) << c.err.Text();
    conn_ = c.value;
    raw_ = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn_)->SharedSession();
    std::string tmpl = (fs::temp_directory_path() / "run2016-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    settings_.connect = [this] { return db_->Open(); };
    settings_.fallback = conn_;
    settings_.programFolder = dir_;
    settings_.programs = Programs();
    settings_.print = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
  }
  void TearDown() override {
    guard_.JoinAll();
    if (conn_) conn_->Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Put(const std::string& coll, const M& doc) { ASSERT_FALSE(raw_->Save(db_->Database(), coll, doc)); }
  std::vector<M> All(const std::string& coll, const M& filter = M()) {
    docstore::FindOptions o;
    o.filter = filter;
    auto c = raw_->Find(db_->Database(), coll, o);
    std::vector<M> out;
    if (c.err) return out;
    M d;
    while (c.value->Next(d)) out.push_back(d);
    c.value->Close();
    return out;
  }
  bool Logged(const std::string& prefix) {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // A shell script standing in for an outside program below the folder.
  void Program(const std::vector<std::string>& parts, const std::string& body) {
    fs::path p(dir_);
    for (const std::string& s : parts) p /= s;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0700);
  }
  // The eighteen stages "S1" to "S18" for a run side by side, each waiting
  // for the first and doing work(its number).
  static std::vector<Stage> SideBySideStages(const std::function<Error(int)>& work) {
    std::vector<Stage> out;
    for (int i = 1; i <= 18; ++i) {
      Stage st;
      st.number = i;
      st.name = "S" + std::to_string(i);
      if (i > 1) st.after = {1};
      st.work = [work, i] { return work(i); };
      out.push_back(std::move(st));
    }
    return out;
  }
  // The trigger's record saved, as TriggerRun saves it.
  M Triggered() {
    M rec = eng::NewGenerateLog();
    EXPECT_FALSE(eng::SaveGenerateLog(*conn_, rec));
    return rec;
  }
  // Eighteen stages that each note the record as the database holds it
  // when they are called.
  std::vector<Stage> NotingStages() {
    std::vector<Stage> out;
    for (int i = 1; i <= 18; ++i) {
      Stage s;
      s.number = i;
      s.name = "S" + std::to_string(i);
      s.work = [this] {
        auto recs = All("GenerateLog");
        seen_.push_back(recs.empty() ? M() : recs.front());
        return Error();
      };
      out.push_back(std::move(s));
    }
    return out;
  }

  std::unique_ptr<holdra::mongo::testing::TestDatabase> db_;
  std::shared_ptr<holdra::IConnection> conn_;
  std::shared_ptr<docstore::Session> raw_;
  std::string dir_;
  Settings settings_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<M> seen_;
  eng::RunGuard guard_;
};

// The collections the run builds are made anew in their twins while the
// pages read the previous ones, and put in place once the run has ended.
TEST_F(RunBodyTest, BuildsItsCollectionsInTwinsRunsEveryStageAndEndsAtTwentyWithoutPrograms) {
  for (std::string_view c : kEmptiedCollections) {
    Put(std::string(c), M{{"_id", "old"}, {"k", 1}});
    docstore::IndexDef ix;
    ix.keys = {"k"};
    ASSERT_FALSE(raw_->EnsureIndex(db_->Database(), std::string(c), ix));
  }
  for (const char* kept : {"RawOCIRTranche", "rawcefreport", "FTEResource", "PFPTable", "CEFReceiver"}) {
    Put(kept, M{{"_id", "row"}});
  }
  settings_.steps = NotingStages();
  std::vector<std::size_t> leftAtFirstStage, twinsAtFirstStage;
  settings_.steps[0].work = [&] {
    for (std::string_view c : kEmptiedCollections) {
      leftAtFirstStage.push_back(All(std::string(c)).size());
      twinsAtFirstStage.push_back(All(std::string(c) + "_next", M{{"_id", "old"}}).size());
    }
    seen_.push_back(All("GenerateLog").front());
    return Error();
  };
  bool rebuiltWhileActive = false;
  settings_.rebuild = [&] {
    rebuiltWhileActive = IntField(All("GenerateLog").front(), "status") == eng::kGenerateActive;
    return Error::New("rebuild refused");
  };
  M rec = Triggered();
  GenerateWith(settings_, rec);

  EXPECT_EQ(leftAtFirstStage, std::vector<std::size_t>(kEmptiedCollections.size(), 1));
  EXPECT_EQ(twinsAtFirstStage, std::vector<std::size_t>(kEmptiedCollections.size(), 0));
  for (std::string_view c : kEmptiedCollections) {
    EXPECT_TRUE(All(std::string(c)).empty()) << c;  // the programs missing: nothing
    EXPECT_TRUE(All(std::string(c) + "_next").empty()) << c;
    auto ix = raw_->Indexes(db_->Database(), std::string(c));
    ASSERT_FALSE(ix.err) << c;
    EXPECT_TRUE(std::any_of(ix.value.begin(), ix.value.end(),
                            [](const docstore::IndexDef& d) { return d.keys == std::vector<std::string>{"k"}; }))
        << c << " lost its index";
  }
  for (const char* kept : {"RawOCIRTranche", "rawcefreport", "FTEResource", "PFPTable", "CEFReceiver"}) {
    EXPECT_EQ(All(kept).size(), 1u) << kept;
  }
  // The progress as each stage found it: emptied (20, 0), then stage n-1 ended.
  ASSERT_EQ(seen_.size(), 18u);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(IntField(seen_[i], "totalprocess"), 20) << i;
    EXPECT_EQ(IntField(seen_[i], "processed"), i) << i;
    EXPECT_EQ(IntField(seen_[i], "status"), 1) << i;
  }
  auto recs = All("GenerateLog");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].GetString("_id"), rec.GetString("_id"));
  EXPECT_EQ(IntField(recs[0], "status"), 3);
  EXPECT_EQ(IntField(recs[0], "processed"), 20);
  EXPECT_EQ(IntField(recs[0], "totalprocess"), 20);
  EXPECT_EQ(recs[0].GetString("enddate"), "");
  EXPECT_FALSE(recs[0].Has("error"));
  // Both programs missing: logged, and the run went on.
  EXPECT_TRUE(Logged("report visualization out : "));
  EXPECT_TRUE(Logged("report summary box out : "));
  EXPECT_TRUE(Logged("generate data program " + (fs::path(dir_) / "2016/modules/reportjoin/reportvisualitation").string() + ": "));
  EXPECT_TRUE(Logged("generate data program " + (fs::path(dir_) / "2016/modules/summarybox/summarybox").string() + ": "));
  EXPECT_TRUE(rebuiltWhileActive);
  EXPECT_TRUE(Logged("generate data hand-run rebuilds: rebuild refused"));
}

// With the pages' query indexes asked for, the raw records and every
// collection the run builds (on a first run too, where none was there to
// copy them from) carry them once, beside the indexes they had; without,
// the run declares none.
TEST_F(RunBodyTest, ThePagesQueryIndexesAreDeclaredOnTheRawRecordsAndEveryTwinOnlyWhenAskedFor) {
  Put("RawOCIRTranche", M{{"_id", "row"}, {"receivercountry", "UK"}});
  Put("GroupRawOCIRTranche", M{{"_id", "old"}});
  docstore::IndexDef k;
  k.keys = {"k"};
  ASSERT_FALSE(raw_->EnsureIndex(db_->Database(), "GroupRawOCIRTranche", k));
  auto keysOf = [&](const std::string& coll) {
    std::vector<std::vector<std::string>> keys;
    auto ix = raw_->Indexes(db_->Database(), coll);
    EXPECT_FALSE(ix.err) << coll;
    for (const docstore::IndexDef& d : ix.value) keys.push_back(d.keys);
    return keys;
  };
  for (const bool asked : {false, true, true}) {  // the second run finds them in place
    settings_.pageIndexes = asked;
    settings_.steps = NotingStages();
    M rec = Triggered();
    GenerateWith(settings_, rec);
    ASSERT_EQ(IntField(All("GenerateLog").back(), "status"), 3);
    for (const PageIndex& ix : PageIndexes()) {
      const std::vector<std::vector<std::string>> keys = keysOf(std::string(ix.collection));
      EXPECT_EQ(std::count(keys.begin(), keys.end(), std::vector<std::string>{std::string(ix.path)}),
                asked ? 1 : 0)
          << ix.collection << " " << ix.path;
    }
    const auto group = keysOf("GroupRawOCIRTranche");
    EXPECT_EQ(std::count(group.begin(), group.end(), std::vector<std::string>{"k"}), 1);
    EXPECT_EQ(All("RawOCIRTranche").size(), 1u);
    for (M& r : All("GenerateLog")) ASSERT_FALSE(raw_->RemoveOne(db_->Database(), "GenerateLog", M{{"_id", r.Get("_id")}}));
  }
}

TEST_F(RunBodyTest, FailingOrThrowingStepsAndFailingProgramsAreLoggedAndTheRunGoesOn) {
  settings_.steps = NotingStages();
  settings_.steps[2].work = [] { return Error::New("no cursor"); };
  settings_.steps[5].work = []() -> Error { throw std::runtime_error("boom"); };
  settings_.steps[12].work = nullptr;
  settings_.steps[12].missing = "not here";
  // The programs get no arguments; the second fails.
  Program({"2016", "modules", "reportjoin", "reportvisualitation"}, "echo joined $#\n");
  Program({"2016", "modules", "summarybox", "summarybox"}, "echo half; echo broken >&2; exit 4\n");
  M rec = Triggered();
  GenerateWith(settings_, rec);

  EXPECT_EQ(seen_.size(), 15u);  // every stage with work was called
  EXPECT_TRUE(Logged("generate data step 3 S3: no cursor"));
  EXPECT_TRUE(Logged("generate data step 6 S6: stopped: boom"));
  EXPECT_TRUE(Logged("generate data step 13 S13: not here"));
  auto lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "report visualization out :  joined 0"), lines.end());
  EXPECT_TRUE(Logged("report summary box out :  half"));
  EXPECT_TRUE(Logged("generate data program " + (fs::path(dir_) / "2016/modules/summarybox/summarybox").string()));
  EXPECT_FALSE(Logged("generate data program " + (fs::path(dir_) / "2016/modules/reportjoin").string()));
  M end = All("GenerateLog").front();
  EXPECT_EQ(IntField(end, "status"), 3);
  EXPECT_EQ(IntField(end, "processed"), 20);
}

TEST_F(RunBodyTest, WhatEachStageAndProgramWroteIsLetGoAfterItAndTheEndIsToldOnceSaved) {
  settings_.steps = NotingStages();
  for (Stage& st : settings_.steps) st.writes = {"W" + std::to_string(st.number)};
  settings_.steps[3].writes.clear();  // writes nothing of its own: nothing let go
  settings_.steps[7].work = [] { return Error::New("failed"); };  // what it wrote is let go all the same
  Program({"2016", "modules", "reportjoin", "reportvisualitation"}, "echo ok\n");
  settings_.programs[0].writes = {"P19"};
  settings_.programs[1].writes = {"P20a", "P20b"};
  settings_.rebuild = [] { return Error::New("refused"); };  // what it wrote is let go all the same
  settings_.rebuildWrites = {"R1", "R2"};
  std::vector<std::string> released;
  std::vector<std::int64_t> processedThen;
  settings_.release = [&](const std::string& database, const std::vector<std::string>& colls) {
    EXPECT_EQ(database, db_->Database());
    for (const std::string& c : colls) released.push_back(c);
    processedThen.push_back(IntField(All("GenerateLog").front(), "processed"));
  };
  int finished = 0;
  std::int64_t statusAtEnd = 0;
  settings_.finished = [&](const std::string& database) {
    EXPECT_EQ(database, db_->Database());
    ++finished;
    statusAtEnd = IntField(All("GenerateLog").front(), "status");
  };
  M rec = Triggered();
  GenerateWith(settings_, rec);

  std::vector<std::string> want;
  std::vector<std::int64_t> wantProcessed;
  for (int i = 1; i <= 18; ++i) {
    if (i == 4) continue;
    want.push_back("W" + std::to_string(i));
    wantProcessed.push_back(i - 1);  // before the stage's own progress is saved
  }
  for (const char* p : {"P19", "P20a", "P20b", "R1", "R2"}) want.push_back(p);
  wantProcessed.push_back(18);
  wantProcessed.push_back(19);
  wantProcessed.push_back(20);
  EXPECT_EQ(released, want);
  EXPECT_EQ(processedThen, wantProcessed);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(statusAtEnd, eng::kGenerateDone);
}

TEST_F(RunBodyTest, EachStageHoldsWhatItUsesUntilItEndsHoweverItEnds) {
  settings_.steps = NotingStages();
  std::vector<int> openDuring;
  int open = 0, taken = 0;
  for (Stage& st : settings_.steps) {
    st.work = [&open, &openDuring] {
      openDuring.push_back(open);
      return Error();
    };
  }
  settings_.steps[2].work = [&]() -> Error {
    openDuring.push_back(open);
    throw std::runtime_error("boom");
  };
  settings_.steps[4].work = [&] {
    openDuring.push_back(open);
    return Error::New("failed");
  };
  settings_.steps[6].work = nullptr;  // not built: nothing held
  settings_.hold = [&] {
    ++open;
    ++taken;
    return std::shared_ptr<void>(nullptr, [&open](void*) { --open; });
  };
  M rec = Triggered();
  GenerateWith(settings_, rec);
  EXPECT_EQ(openDuring, std::vector<int>(17, 1));
  EXPECT_EQ(taken, 17);
  EXPECT_EQ(open, 0) << "nothing held after the run";
}

// Side by side: each piece starts once those it waits for have ended, no
// more than atOnce at a time, and the lines and progress still follow the
// pieces' order.
TEST_F(RunBodyTest, SideBySidePiecesWaitForWhatTheyReadAndAreRecordedInOrder) {
  std::mutex m;
  std::condition_variable cv;
  std::set<int> started, ended;
  int running = 0, most = 0;
  // Waits (a minute at most, so that a fault fails rather than hangs) until
  // done() holds; whether it did.
  auto waitFor = [&](std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
    return cv.wait_for(lock, std::chrono::minutes(1), done);
  };
  auto waitShort = [&](std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
    cv.wait_for(lock, std::chrono::milliseconds(300), done);
  };
  bool programBeforeJoin = false;
  // What each stage found as it started: the stages ended then.
  std::map<int, std::set<int>> endedAtStart;
  bool thirdBesideSecond = false, programBesideLast = false;
  const fs::path programRan = fs::path(dir_) / "program-ran";
  settings_.steps = SideBySideStages([&](int i) -> Error {
    std::unique_lock lock(m);
    endedAtStart[i] = ended;
    started.insert(i);
    most = std::max(most, ++running);
    cv.notify_all();
    Error e;
    if (i == 1) {
      // Gives a piece started too soon the time to show (none should).
      waitShort(lock, [&] { return started.size() > 1; });
      programBeforeJoin = fs::exists(programRan);
    } else if (i == 2) {
      // Ends only once stage 3 has ended (the two are not in turn): stage
      // 3's line must still come after this one's.
      thirdBesideSecond = waitFor(lock, [&] { return ended.count(3) > 0; });
      e = Error::New("second");
    } else if (i == 3) {
      e = Error::New("third");
    } else if (i == 18) {
      lock.unlock();
      // The report-join stand-in runs meanwhile.
      for (int k = 0; k < 600 && !fs::exists(programRan); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      programBesideLast = fs::exists(programRan);
      lock.lock();
      e = Error::New("last");
    }
    --running;
    ended.insert(i);
    cv.notify_all();
    return e;
  });
  settings_.steps[12].after = {1, 10, 11, 12};
  settings_.atOnce = 4;
  Program({"2016", "modules", "reportjoin", "reportvisualitation"}, "touch '" + programRan.string() + "'; echo joined\n");
  Program({"2016", "modules", "summarybox", "summarybox"}, "echo boxes\n");
  for (ed2016::run::Program& p : settings_.programs) p.after = {1};
  settings_.rebuildAfter = {1};
  settings_.rebuild = [] { return Error::New("rebuilt"); };
  M rec = Triggered();
  GenerateWith(settings_, rec);

  EXPECT_EQ(started.size(), 18u);
  EXPECT_TRUE(thirdBesideSecond);
  EXPECT_TRUE(programBesideLast);
  EXPECT_FALSE(programBeforeJoin) << "a program started before the join ended";
  EXPECT_LE(most, 4);
  for (int i = 2; i <= 18; ++i) EXPECT_TRUE(endedAtStart[i].count(1)) << i << " started before the join ended";
  for (int i : {10, 11, 12}) EXPECT_TRUE(endedAtStart[13].count(i)) << "13 started before " << i << " ended";
  // The lines in the pieces' order, whichever ended first.
  std::vector<std::string> ordered;
  for (const std::string& l : Lines()) {
    for (const char* prefix : {"generate data step 2 S2: second", "generate data step 3 S3: third",
                               "generate data step 18 S18: last", "report visualization out :  joined",
                               "report summary box out :  boxes", "generate data hand-run rebuilds: rebuilt"}) {
      if (l == prefix) ordered.push_back(l);
    }
  }
  EXPECT_EQ(ordered, (std::vector<std::string>{
                         "generate data step 2 S2: second", "generate data step 3 S3: third",
                         "generate data step 18 S18: last", "report visualization out :  joined",
                         "report summary box out :  boxes", "generate data hand-run rebuilds: rebuilt"}));
  M end = All("GenerateLog").front();
  EXPECT_EQ(IntField(end, "status"), 3);
  EXPECT_EQ(IntField(end, "processed"), 20);
}

// A stage marked alone starts once nothing runs, and nothing starts while
// it runs or, of the pieces after it, before it.
TEST_F(RunBodyTest, SideBySideAStageMarkedAloneRunsWithNothingBesideIt) {
  std::mutex m;
  std::map<int, int> runningAtStart;
  std::set<int> endedBeforeAlone, startedWhileAlone;
  bool aloneRunning = false, aloneEnded = false;
  int running = 0;
  settings_.steps = SideBySideStages([&](int i) -> Error {
    {
      std::lock_guard lock(m);
      runningAtStart[i] = ++running;
      if (aloneRunning) startedWhileAlone.insert(i);
      if (i > 5 && !aloneEnded) startedWhileAlone.insert(i);
      if (i == 5) aloneRunning = true;
    }
    // Long enough for a piece wrongly started beside to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 5 ? 200 : 20));
    std::lock_guard lock(m);
    --running;
    if (i == 5) {
      aloneRunning = false;
      aloneEnded = true;
    } else if (!aloneEnded) {
      endedBeforeAlone.insert(i);
    }
    return Error();
  });
  settings_.steps[4].alone = true;
  settings_.programs.clear();
  settings_.atOnce = 4;
  M rec = Triggered();
  GenerateWith(settings_, rec);
  EXPECT_EQ(runningAtStart[5], 1);
  EXPECT_EQ(endedBeforeAlone, (std::set<int>{1, 2, 3, 4}));
  EXPECT_TRUE(startedWhileAlone.empty()) << *startedWhileAlone.begin() << " started beside or before the alone stage";
  EXPECT_EQ(runningAtStart.size(), 18u);
}

// A stage alone only from a size of the raw records runs alone from that
// count on and beside the others below it.
TEST_F(RunBodyTest, SideBySideAStageAloneFromASizeRunsBesideBelowIt) {
  for (int i = 0; i < 3; ++i) Put("RawOCIRTranche", M{{"_id", "r" + std::to_string(i)}, {"receivercountry", "UK"}});
  struct Case {
    std::int64_t aloneFrom;
    bool alone;
  };
  for (const Case c : {Case{0, true}, Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.aloneFrom);
    std::mutex m;
    std::condition_variable cv;
    int running = 0, mostBesideFifth = 0;
    bool fifthRunning = false, fifthStarted = false;
    settings_.steps = SideBySideStages([&](int i) -> Error {
      std::unique_lock lock(m);
      ++running;
      if (i == 5) {
        fifthRunning = fifthStarted = true;
        cv.notify_all();
        // Long enough for a piece started beside it to show.
        cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return running > 1; });
        mostBesideFifth = std::max(mostBesideFifth, running - 1);
        fifthRunning = false;
      } else if (i > 5) {
        // The later stages wait, a while, for the fifth to have started.
        cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return fifthStarted; });
        if (fifthRunning) mostBesideFifth = std::max(mostBesideFifth, running - 1);
        cv.notify_all();
      }
      --running;
      return Error();
    });
    settings_.steps[4].alone = true;
    settings_.steps[4].aloneFrom = c.aloneFrom;
    settings_.programs.clear();
    settings_.atOnce = 4;
    M rec = Triggered();
    GenerateWith(settings_, rec);
    EXPECT_EQ(mostBesideFifth == 0, c.alone) << mostBesideFifth << " piece(s) beside the fifth stage";
    EXPECT_EQ(IntField(All("GenerateLog").front(), "status"), 3);
  }
}

// The progress saved side by side never runs ahead of a piece that has not
// ended: a stage that ends late holds back the number of those after it.
TEST_F(RunBodyTest, SideBySideProgressCountsOnlyPiecesWhoseEarlierOnesHaveEnded) {
  std::mutex m;
  std::condition_variable cv;
  bool othersEnded = false;
  std::int64_t processedWhileSecondRan = -1;
  std::atomic<int> endedCount{0};
  settings_.steps = SideBySideStages([&](int i) -> Error {
    if (i == 2) {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::minutes(1), [&] { return othersEnded; });
      lock.unlock();
      // Every later stage has ended, and the run saved what it could.
      for (int k = 0; k < 100; ++k) {
        processedWhileSecondRan = IntField(All("GenerateLog").front(), "processed");
        if (processedWhileSecondRan >= 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return Error();
    }
    if (i > 2 && ++endedCount == 16) {
      std::lock_guard lock(m);
      othersEnded = true;
      cv.notify_all();
    }
    return Error();
  });
  settings_.programs.clear();
  settings_.atOnce = 3;
  M rec = Triggered();
  GenerateWith(settings_, rec);
  EXPECT_EQ(processedWhileSecondRan, 1);
  EXPECT_EQ(IntField(All("GenerateLog").front(), "processed"), 20);
}

TEST_F(RunBodyTest, TheEditionsStagesAreTheEighteenStepsInOrder) {
  edition::EditionProfile p = ed2016::Profile();
  edition::BaseController base(p);
  base.Ctx.Connection = conn_;
  Settings s = EditionSettings(base, dir_);
  std::vector<std::string> names;
  for (const Stage& st : s.steps) {
    EXPECT_EQ(st.number, int(names.size()) + 1);
    names.push_back(st.name);
    EXPECT_TRUE(bool(st.work)) << st.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "JoinReceiverCountry", "OCIRGroup", "MasterFilter", "MasterCountry",
                       "MasterCategory", "SaveConsider", "SummaryIntra", "SummaryExternal",
                       "SummaryInentity", "CEFFTEResourceNEW", "CEFFTEResourceNEW2",
                       "CriticalFTEResource", "GenerateSummaryFTEResource", "PopUpDonut",
                       "PopUpDonutCountry", "CEFAssessment", "CEFAssessmentMenu", "ComparisonGlobal"}));
  ASSERT_EQ(s.programs.size(), 2u);
  EXPECT_EQ(s.programs[0].number, 19);
  EXPECT_EQ(s.programs[1].number, 20);
  // Side by side: everything waits for the join (stage 1), which rewrites
  // the raw records all of them read; the FTE summary also for the three
  // FTE tables it reads.
  EXPECT_GT(s.atOnce, 1u);
  for (const Stage& st : s.steps) {
    const std::vector<int> want = st.number == 1                            ? std::vector<int>{}
                                  : st.name == "GenerateSummaryFTEResource" ? std::vector<int>{1, 10, 11, 12}
                                                                            : std::vector<int>{1};
    EXPECT_EQ(st.after, want) << st.name;
  }
  for (const auto& pr : s.programs) EXPECT_EQ(pr.after, std::vector<int>{1}) << pr.number;
  for (const Stage& st : s.steps) {
    EXPECT_EQ(st.alone, st.name == "OCIRGroup") << st.name;
    EXPECT_EQ(st.aloneFrom, st.alone ? edition::generate::kWideGroupingAloneFrom : 0) << st.name;
  }
  EXPECT_EQ(s.rebuildAfter, std::vector<int>{1});
  // Each stage after the first (which joins the raw records every later
  // stage reads) and each program lets go of the twin it builds, each of
  // them a different one of the run's collections.
  std::vector<std::string> written;
  for (const Stage& st : s.steps) {
    EXPECT_EQ(st.writes.size(), st.number == 1 ? 0u : 1u) << st.name;
    written.insert(written.end(), st.writes.begin(), st.writes.end());
  }
  for (const auto& pr : s.programs) written.insert(written.end(), pr.writes.begin(), pr.writes.end());
  std::vector<std::string> emptied;
  for (std::string_view c : kEmptiedCollections) emptied.push_back(std::string(c) + "_next");
  std::sort(written.begin(), written.end());
  std::sort(emptied.begin(), emptied.end());
  EXPECT_EQ(written, emptied);
  EXPECT_TRUE(bool(s.release));
  EXPECT_TRUE(bool(s.hold));
  EXPECT_TRUE(bool(s.finished));
  // And the rebuilds, the eight collections of the hand-run views.
  std::vector<std::string> views;
  for (const std::string& route : eng::handrun::ViewRebuildRoutes())
    views.push_back(eng::handrun::ViewRebuildTarget(route));
  EXPECT_EQ(views.size(), 8u);
  EXPECT_EQ(std::count(views.begin(), views.end(), std::string()), 0);
  EXPECT_EQ(s.rebuildWrites, views);
  EXPECT_EQ(s.programFolder, dir_);
  EXPECT_EQ(s.fallback, conn_);
  EXPECT_EQ(EditionSettings(base, "").programFolder, config::Wd());
}

TEST_F(RunBodyTest, TheFteSummaryStepLeavesOneRecordPerLegalEntityAndCountryAfterEachRun) {
  edition::EditionProfile p = ed2016::Profile();
  edition::BaseController base(p);
  base.Ctx.Connection = conn_;
  const std::vector<Stage> all = Steps(base);
  auto step = std::find_if(all.begin(), all.end(), [](const Stage& s) { return s.name == "GenerateSummaryFTEResource"; });
  ASSERT_NE(step, all.end());
  Put("FTEResource", M{{"_id", "f1"}, {"country", "KENYA"}, {"legalentity", "KE-1"}, {"fte", 2.5}});
  Put("FTEResource", M{{"_id", "f2"}, {"country", "KENYA"}, {"legalentity", "KE-1"}, {"fte", 1.5}});
  Put("FTEResource", M{{"_id", "f3"}, {"country", "INDIA"}, {"legalentity", "KE-1"}, {"fte", 4.0}});
  settings_.steps = {*step};
  for (int run = 0; run < 2; ++run) {
    M rec = Triggered();
    GenerateWith(settings_, rec);
    std::map<std::string, double> fte;
    for (const M& d : All("SummaryFTE")) fte[d.GetString("legalentity")] += d.GetFloat64("fte");
    EXPECT_EQ(All("SummaryFTE").size(), 2u) << "run " << run;
    EXPECT_DOUBLE_EQ(fte["KE-1 ~ KENYA"], 4.0);
    EXPECT_DOUBLE_EQ(fte["KE-1 ~ INDIA"], 4.0);
  }
}

TEST_F(RunBodyTest, WithoutItsOwnConnectionTheRunEndsAtOnceFailed) {
  Put("MasterFilter", M{{"_id", "old"}});
  settings_.connect = [] {
    return toolkit::Outcome<std::shared_ptr<holdra::IConnection>>{nullptr, Error::New("db down")};
  };
  settings_.steps = NotingStages();
  M rec = Triggered();
  GenerateWith(settings_, rec);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(All("MasterFilter").size(), 1u);
  M end = All("GenerateLog").front();
  EXPECT_EQ(IntField(end, "status"), eng::kGenerateFailed);
  EXPECT_EQ(end.GetString("error"), "generate data: cannot connect: db down");
  // Nothing is active any more: the next trigger is accepted.
  EXPECT_FALSE(TriggerRun(guard_, *conn_, nullptr, [](M&, const std::string&) { return Error(); }, dir_));
}

// What the end of a run makes for the pages' first asks runs as parts side
// by side, each on a connection of its own: each part waits until all three
// have started, which they can only do on threads of their own at once (the
// minute is only a guard against a hang: a part alone sees fewer started).
TEST_F(RunBodyTest, ThePartsMadeAfterARunRunSideBySideEachOnAConnectionOfItsOwn) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, sawAll = 0;
  std::set<holdra::IConnection*> conns;
  std::vector<AfterRunPart> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back([&](holdra::IConnection* c) {
      std::unique_lock lk(mu);
      ++started;
      conns.insert(c);
      cv.notify_all();
      if (cv.wait_for(lk, std::chrono::minutes(1), [&] { return started == 3; })) ++sawAll;
    });
  }
  PrepareAfterRuns(std::move(parts));
  std::atomic<int> opened{0};
  FoldAfterRuns([&] {
    ++opened;
    return db_->Open();
  });
  edition::analysis::AwaitBackgroundFolds();
  PrepareAfterRuns({});
  std::lock_guard lk(mu);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(sawAll, 3) << "the parts ran one after another";
  EXPECT_EQ(opened.load(), 3);
  EXPECT_EQ(conns.size(), 3u) << "parts shared a connection";
  EXPECT_EQ(conns.count(nullptr), 0u);

  // Without parts set, the end of a run hands nothing.
  FoldAfterRuns([&] {
    ++opened;
    return db_->Open();
  });
  edition::analysis::AwaitBackgroundFolds();
  EXPECT_EQ(opened.load(), 3);
}

TEST_F(RunBodyTest, TheTriggerMarksImportedUploadsAndSavesTheAcceptedRecord) {
  Put("UploadLog", M{{"_id", "done"}, {"status", std::int64_t(3)}, {"isgenerated", std::int64_t(0)}});
  Put("UploadLog", M{{"_id", "stored"}, {"status", std::int64_t(0)}, {"isgenerated", std::int64_t(0)}});
  Put("UploadLog", M{{"_id", "failed"}, {"status", std::int64_t(2)}, {"isgenerated", std::int64_t(0)}});
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  M atStart;
  Error e = TriggerRun(guard_, *conn_, nullptr,
                          [&](M& rec, const std::string& path) {
                            atStart = rec;
                            EXPECT_EQ(path, dir_);
                            std::unique_lock lock(m);
                            cv.wait(lock, [&] { return release; });
                            return Error();
                          },
                          dir_);
  ASSERT_FALSE(e) << e.Text();
  auto recs = All("GenerateLog");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(IntField(recs[0], "totalprocess"), 12);
  EXPECT_EQ(IntField(recs[0], "processed"), 0);
  EXPECT_EQ(IntField(recs[0], "status"), 1);
  EXPECT_EQ(recs[0].GetString("_id").size(), 32u);
  EXPECT_EQ(IntField(All("UploadLog", M{{"_id", "done"}}).front(), "isgenerated"), 1);
  EXPECT_EQ(IntField(All("UploadLog", M{{"_id", "stored"}}).front(), "isgenerated"), 0);
  EXPECT_EQ(IntField(All("UploadLog", M{{"_id", "failed"}}).front(), "isgenerated"), 0);
  // While the run is active an import of the edition is refused.
  EXPECT_EQ(guard_.BeginImport().err.Text(), eng::kGenerateRunningMessage);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  guard_.JoinAll();
  EXPECT_EQ(atStart.GetString("_id"), recs[0].GetString("_id"));
  EXPECT_FALSE(guard_.BeginImport().err);
}

TEST_F(RunBodyTest, OfTwoConcurrentTriggersOnlyOneStartsARun) {
  std::atomic<int> bodies{0};
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  auto body = [&](M&, const std::string&) {
    ++bodies;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return Error();
  };
  std::vector<std::string> answers(2);
  std::atomic<int> ready{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) {
    ts.emplace_back([&, i] {
      auto c = db_->Open();  // each request over the shared connection of its edition
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      answers[i] = TriggerRun(guard_, *conn_, nullptr, body, dir_).Text();
      if (!c.err) c.value->Close();
    });
  }
  for (auto& t : ts) t.join();
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"", std::string(eng::kActiveGenerateMessage)}));
  EXPECT_EQ(All("GenerateLog", M{{"status", std::int64_t(1)}}).size(), 1u);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  guard_.JoinAll();
  EXPECT_EQ(bodies.load(), 1);
  EXPECT_EQ(All("GenerateLog").size(), 1u);
}

TEST_F(RunBodyTest, ARunIsRefusedWhileAnImportRuns) {
  auto noBody = [](M&, const std::string&) { return Error(); };
  // An import held in this process.
  Put("UploadLog", M{{"_id", "done"}, {"status", std::int64_t(3)}, {"isgenerated", std::int64_t(0)}});
  auto ticket = guard_.BeginImport();
  ASSERT_FALSE(ticket.err);
  EXPECT_EQ(TriggerRun(guard_, *conn_, nullptr, noBody, dir_).Text(), eng::kImportRunningMessage);
  EXPECT_TRUE(All("GenerateLog").empty());
  EXPECT_EQ(IntField(All("UploadLog", M{{"_id", "done"}}).front(), "isgenerated"), 0);
  ticket.value.Release();
  // An upload record left at status 1 with no import behind it in this
  // process (its end could not be saved) holds no run back.
  Put("UploadLog", M{{"_id", "busy"}, {"status", std::int64_t(1)}, {"isgenerated", std::int64_t(0)}});
  EXPECT_FALSE(TriggerRun(guard_, *conn_, nullptr, noBody, dir_));
  guard_.JoinAll();
  EXPECT_EQ(All("GenerateLog").size(), 1u);
  // Nor does a run record left active: the next run starts.
  Put("GenerateLog", M{{"_id", "stale"}, {"status", std::int64_t(1)}});
  EXPECT_FALSE(TriggerRun(guard_, *conn_, nullptr, noBody, dir_));
  guard_.JoinAll();
  EXPECT_EQ(All("GenerateLog").size(), 3u);
}

// ---- a run the process left behind ----

using edition::engines::run::childtest::InChild;
using edition::engines::run::childtest::Say;

// A database of its own in a new folder below the temporary one, and a way
// to open connections to it (for runs in processes of their own, or opened
// after a seam is in place).
struct OwnDatabase {
  std::string dir;
  std::shared_ptr<holdra::ConnectionInfo> info;
  explicit OwnDatabase(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data())) dir = tmpl;
    info = std::make_shared<holdra::ConnectionInfo>();
    info->Host = "embedded:" + dir + "/data";
    info->Database = "ocir2016";
  }
  eng::ConnectFn Open() const {
    return [info = info]() -> toolkit::Outcome<std::shared_ptr<holdra::IConnection>> {
      auto made = holdra::NewConnection("mongo", info);
      if (made.err) return made;
      if (Error e = made.value->Connect()) return {nullptr, e};
      return made;
    };
  }
};

// The settings of a run over own's database, one piece at a time: the
// eighteen stages "S1" to "S18", stage i doing work(i); nothing printed.
Settings StagesOver(const OwnDatabase& own, const std::function<Error(int)>& work) {
  Settings s;
  s.connect = own.Open();
  s.programFolder = own.dir;
  s.print = [](const std::string&) {};
  for (int i = 1; i <= 18; ++i) {
    Stage st;
    st.number = i;
    st.name = "S" + std::to_string(i);
    st.work = [work, i] { return work(i); };
    s.steps.push_back(std::move(st));
  }
  return s;
}

TEST(RunInterrupted, ARunKilledMidwayIsMarkedInterruptedAtStartAndTheNextRunWorks) {
  const OwnDatabase own("run2016-kill");
  ASSERT_FALSE(own.dir.empty());
  const std::string& dir = own.dir;
  const auto& info = own.info;
  const eng::ConnectFn open = own.Open();

  // The server process: a run killed during its fifth stage.
  std::string said;
  int status = InChild(
      [&](int out) {
        auto conn = open();
        if (conn.err) ::_exit(2);
        Settings s;
        s.connect = open;
        s.programFolder = dir;
        s.print = [](const std::string&) {};
        for (int i = 1; i <= 18; ++i) {
          Stage st;
          st.number = i;
          st.name = "S" + std::to_string(i);
          st.work = [i, out] {
            if (i == 5) {
              Say(out, "killed");
              ::raise(SIGKILL);
            }
            return Error();
          };
          s.steps.push_back(std::move(st));
        }
        eng::RunGuard guard;
        Error e = TriggerRun(guard, *conn.value, open,
                                [&s](M& rec, const std::string&) {
                                  GenerateWith(s, rec);
                                  return Error();
                                },
                                dir);
        if (e) Say(out, "refused " + e.Text());
        guard.JoinAll();
        Say(out, " ended");
      },
      said);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << said;
  EXPECT_EQ(said, "killed");

  // The next start, as the edition's start-up does it.
  edition::EditionProfile p = ed2016::Profile();
  p.Name = "2016kill" + std::to_string(::getpid());  // a configuration file of its own
  p.ConnectionToAclOnEveryPrepare = false;
  p.PrintConnectionSettings = false;
  const fs::path conf = config::ConfigPath(p.Name);
  fs::create_directories(conf.parent_path());
  std::ofstream(conf) << "host=" << info->Host << "\ndatabase=" << info->Database << "\n";
  eng::MarkInterruptedRunsAtStart(p);
  fs::remove_all(conf.parent_path().parent_path());

  auto conn = open();
  ASSERT_FALSE(conn.err) << conn.err.Text();
  auto raw = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn.value)->SharedSession();
  auto all = [&] {
    return RunLogRecords(*raw, info->Database);
  };
  auto recs = all();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(IntField(recs[0], "status"), eng::kGenerateInterrupted);
  EXPECT_EQ(IntField(recs[0], "processed"), 4);
  EXPECT_EQ(recs[0].GetString("error"), eng::kInterruptedText);

  // The next run is accepted and ends.
  Settings s;
  s.connect = open;
  s.programFolder = dir;
  s.print = [](const std::string&) {};
  eng::RunGuard guard;
  Error e = TriggerRun(guard, *conn.value, open,
                          [&s](M& rec, const std::string&) {
                            GenerateWith(s, rec);
                            return Error();
                          },
                          dir);
  ASSERT_FALSE(e) << e.Text();
  guard.JoinAll();
  recs = all();
  ASSERT_EQ(recs.size(), 2u);
  int ended = 0;
  for (const M& r : recs) {
    if (r.GetString("_id") == recs[0].GetString("_id") && IntField(r, "status") == eng::kGenerateInterrupted) continue;
    EXPECT_EQ(IntField(r, "status"), 3);
    EXPECT_EQ(IntField(r, "processed"), 20);
    ++ended;
  }
  EXPECT_EQ(ended, 1);
  conn.value->Close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// ---- the routes ----

// A run killed part-way, after several stages had built their collections
// anew, leaves every collection the pages read as the previous run left it;
// the next run puts its own in place.
TEST(RunInterrupted, ARunKilledPartWayLeavesThePreviousRunsCollections) {
  const OwnDatabase own("run2016-twins");
  ASSERT_FALSE(own.dir.empty());
  const std::string& dir = own.dir;
  const auto& info = own.info;
  const eng::ConnectFn open = own.Open();
  // Stages 2 to 18 each build one of the collections (as the edition's
  // stages do, into its twin) with the run's number, the two programs' (in
  // their place, as the programs do) are built by the last stage; the run
  // killed at stage `killAt`.
  std::vector<std::string> built(kEmptiedCollections.begin(), kEmptiedCollections.end());
  ASSERT_EQ(built.size(), 19u);
  auto settingsOf = [&](int run, int killAt, int out) {
    return StagesOver(own, [&built, info, open, run, killAt, out](int i) -> Error {
      if (i == killAt) {
        Say(out, "killed");
        ::raise(SIGKILL);
      }
      if (i == 1) return Error();
      auto conn = open();
      if (conn.err) return conn.err;
      auto raw = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn.value)->SharedSession();
      Error e;
      for (std::size_t k = std::size_t(i - 2); !e && k < (i == 18 ? built.size() : std::size_t(i - 1)); ++k)
        e = raw->Save(info->Database, built[k] + "_next", M{{"_id", "figures"}, {"run", std::int64_t(run)}});
      conn.value->Close();
      return e;
    });
  };
  // Each run, and each look at the collections, in a process of its own
  // (as a server's), which says what it found.
  auto runWhole = [&](int run, int out) {
    auto conn = open();
    if (conn.err) ::_exit(2);
    Settings s = settingsOf(run, 0, out);
    M rec = eng::NewGenerateLog();
    (void)eng::SaveGenerateLog(*conn.value, rec);
    GenerateWith(s, rec);
    if (IntField(rec, "status") != eng::kGenerateDone) Say(out, "run failed: " + rec.GetString("error") + " ");
    conn.value->Close();
  };
  // "<collection>=<run>;" for each collection built (-1: not one document).
  auto runs = [&](int out) {
    auto conn = open();
    if (conn.err) ::_exit(2);
    auto raw = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn.value)->SharedSession();
    std::string text;
    for (const std::string& c : built) {
      auto cur = raw->Find(info->Database, c, docstore::FindOptions{});
      std::vector<M> docs;
      M d;
      while (!cur.err && cur.value->Next(d)) docs.push_back(d);
      if (!cur.err) cur.value->Close();
      text += c + "=" + std::to_string(docs.size() == 1 ? IntField(docs[0], "run") : -1) + ";";
    }
    conn.value->Close();
    Say(out, text);
  };
  auto allAt = [&](int run) {
    std::string text;
    for (const std::string& c : built) text += c + "=" + std::to_string(run) + ";";
    return text;
  };
  auto child = [](const std::function<void(int)>& body) {
    std::string said;
    const int status = InChild([&](int out) { body(out); }, said);
    return std::make_pair(status, said);
  };

  auto first = child([&](int out) {
    runWhole(1, out);
    runs(out);
  });
  ASSERT_EQ(first.second, allAt(1));
  for (int killAt : {2, 10, 18}) {
    SCOPED_TRACE("killed at stage " + std::to_string(killAt));
    auto killed = child([&](int out) {
      auto conn = open();
      if (conn.err) ::_exit(2);
      Settings s = settingsOf(2, killAt, out);
      M rec = eng::NewGenerateLog();
      (void)eng::SaveGenerateLog(*conn.value, rec);
      GenerateWith(s, rec);
      Say(out, " ended");
    });
    ASSERT_TRUE(WIFSIGNALED(killed.first)) << killed.first << " " << killed.second;
    EXPECT_EQ(killed.second, "killed");
    EXPECT_EQ(child(runs).second, allAt(1));
  }
  auto last = child([&](int out) {
    runWhole(3, out);
    runs(out);
  });
  EXPECT_EQ(last.second, allAt(3));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The store's disk fills up during a run (at its fifth stage): the run stops
// there and ends failed, what it built is not put in place, its record at
// status 1 is no active run for the poll, and once there is room again that
// record is closed with the cause and the next run starts and puts its
// collections in place, all without a restart.
TEST(RunFullDisk, ARunOnAFullDiskEndsFailedAndOnceThereIsRoomTheNextRunStarts) {
  using docstore::embedded::testing::DiskFull;
  DiskFull::Install();  // before the database opens
  const OwnDatabase own("run2016-full");
  ASSERT_FALSE(own.dir.empty());
  const std::string& dir = own.dir;
  const auto& info = own.info;
  const eng::ConnectFn open = own.Open();
  auto conn = open();
  ASSERT_FALSE(conn.err) << conn.err.Text();
  auto raw = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn.value)->SharedSession();
  std::vector<int> ran;
  // Stage i writes the run's number into the twin of MasterFilter (i 3) or
  // SummaryIntra (i 7); the disk fills at stage `fullAt`.
  auto settingsOf = [&](int run, int fullAt) {
    return StagesOver(own, [&ran, raw, info, run, fullAt](int i) -> Error {
      ran.push_back(i);
      if (i == fullAt) DiskFull::SetFull(true);
      if (i != 3 && i != 7) return Error();
      return raw->Save(info->Database, i == 3 ? "MasterFilter_next" : "SummaryIntra_next",
                       M{{"_id", "figures"}, {"run", std::int64_t(run)}});
    });
  };
  auto trigger = [&](int run, int fullAt) {
    eng::RunGuard& guard = eng::RunGuardOf(ed2016::Profile());
    Error e = TriggerRun(guard, *conn.value, open,
                         [&settingsOf, run, fullAt](M& rec, const std::string&) {
                           GenerateWith(settingsOf(run, fullAt), rec);
                           return Error();
                         },
                         dir);
    guard.JoinAll();
    return e;
  };
  auto runOf = [&](const std::string& coll) {
    auto c = raw->Find(info->Database, coll, docstore::FindOptions{});
    M d;
    const bool found = !c.err && c.value->Next(d);
    if (!c.err) c.value->Close();
    return found ? IntField(d, "run") : -1;
  };
  auto recs = [&] {
    return RunLogRecords(*raw, info->Database);
  };
  eng::RunGuard& guard = eng::RunGuardOf(ed2016::Profile());

  ASSERT_FALSE(trigger(1, 0));
  ASSERT_EQ(runOf("MasterFilter"), 1);
  ASSERT_EQ(runOf("SummaryIntra"), 1);
  ran.clear();
  ASSERT_FALSE(trigger(2, 5));
  EXPECT_FALSE(guard.RunActive());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));  // no stage after the failed save
  EXPECT_EQ(runOf("MasterFilter"), 1);
  EXPECT_EQ(runOf("SummaryIntra"), 1);
  auto active = eng::ReadActiveRun(guard, *conn.value);
  ASSERT_FALSE(active.err) << active.err.Text();
  EXPECT_FALSE(active.value.has_value());

  DiskFull::SetFull(false);
  active = eng::ReadActiveRun(guard, *conn.value);
  ASSERT_FALSE(active.err) << active.err.Text();
  EXPECT_FALSE(active.value.has_value());
  int failed = 0;
  for (const M& r : recs()) {
    if (IntField(r, "status") != eng::kGenerateFailed) continue;
    ++failed;
    EXPECT_EQ(r.GetString("error").rfind("generate data: the run's record could not be saved: ", 0), 0u)
        << r.GetString("error");
    EXPECT_NE(r.GetString("error").find("disk is full"), std::string::npos) << r.GetString("error");
  }
  EXPECT_EQ(failed, 1);

  ASSERT_FALSE(trigger(3, 0));
  EXPECT_EQ(runOf("MasterFilter"), 3);
  EXPECT_EQ(runOf("SummaryIntra"), 3);
  std::vector<M> all = recs();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const M& r) { return IntField(r, "status") == eng::kGenerateDone; }),
            2);
  conn.value->Close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

class GenerateRoutesTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto info = db_->Info();
    info->Database = "ocir2016";
    auto made = holdra::NewConnection("mongo", info);
    ASSERT_FALSE(made.err) << made.err.Text();
    edConn_ = made.value;
    ASSERT_FALSE(edConn_->Connect());
    // The 2016 profile under a name of this test's own, so that the
    // configuration file the run's own connection reads (beside the test
    // program) is not shared with tests running at the same time. The run's
    // connection reaches the same database; the test's sessions stay with
    // the access-control store's.
    edition::EditionProfile p = ed2016::Profile();
    p.Name = "2016run" + std::to_string(::getpid());
    p.ConnectionToAclOnEveryPrepare = false;
    p.PrintConnectionSettings = false;
    p.DefaultAdminLogin = "chief";
    StartEditionRoutes(p, edConn_, "");
    std::string tmpl = (fs::temp_directory_path() / "run2016-path-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
    base_->Path = path_;
    const fs::path conf = config::ConfigPath(profile_.Name);
    fs::create_directories(conf.parent_path());
    std::ofstream(conf) << "host=" << info->Host << "\ndatabase=" << info->Database << "\n";
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::UploadController>(base_), AppConfig()));
    Account("chief", "pw-chief");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = Session("chief", "pw-chief");
    Account("pat", "pw-pat");
    user_ = Session("pat", "pw-pat");
  }
  void TearDown() override {
    eng::RunGuardOf(profile_).JoinAll();
    std::error_code ec;
    fs::remove_all(fs::path(config::ConfigPath(profile_.Name)).parent_path().parent_path(), ec);
    fs::remove_all(path_, ec);
    if (edConn_) edConn_->Close();
    edConn_.reset();
    RouteTest::TearDown();
  }
  void Account(const std::string& login, const std::string& password) {
    const std::string id = MakeUser(login, password, true, login + "@example.com");
    EdPut("acl_users", M{{"_id", id}, {"id", id}, {"loginid", login}, {"fullname", login},
                         {"email", login + "@example.com"}, {"enable", true}});
  }
  std::shared_ptr<docstore::Session> EdRaw() {
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(edConn_)->SharedSession();
  }
  void EdPut(const std::string& coll, const M& doc) { ASSERT_FALSE(EdRaw()->Save("ocir2016", coll, doc)); }
  std::vector<M> EdDocs(const std::string& coll) {
    auto c = EdRaw()->Find("ocir2016", coll, docstore::FindOptions{});
    std::vector<M> out;
    M d;
    while (!c.err && c.value->Next(d)) out.push_back(d);
    if (!c.err) c.value->Close();
    return out;
  }

  std::string At(const std::string& method) const { return "/" + profile_.Name + "/upload/" + method; }

  std::shared_ptr<holdra::IConnection> edConn_;
  std::string path_;
  std::string admin_;
};

TEST_F(GenerateRoutesTest, WithoutASessionBothRoutesRedirectToTheLoginPage) {
  for (const std::string& route : {At("dogenerate"), At("getactivegenerate")}) {
    Answer a = Call(route, "", "");
    EXPECT_EQ(a.status, 307) << route;
    EXPECT_EQ(a.location, "/acluser/default") << route;
  }
  EXPECT_TRUE(EdDocs("GenerateLog").empty());
}

TEST_F(GenerateRoutesTest, OnlyAnAdministratorStartsARun) {
  Answer a = Call(At("dogenerate"), "", user_);
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message(), edition::routes::kAdministratorRequired);
  EXPECT_EQ(a.Map().GetString("Action"), "Process Data");
  EXPECT_TRUE(EdDocs("GenerateLog").empty());
}

TEST_F(GenerateRoutesTest, ARunStartedByTheRouteEndsAndThePollFollowsIt) {
  EdPut("MasterFilter", M{{"_id", "old"}});
  EdPut("RawOCIRTranche", M{{"_id", "row"}});
  Answer idle = Call(At("getactivegenerate"), "", user_);
  EXPECT_FALSE(idle.IsError());
  EXPECT_EQ(idle.Message(), "Data Generated Run");
  EXPECT_EQ(idle.Map().GetString("Action"), "Get Data");
  EXPECT_EQ(IntField(idle.Map(), "Total"), 0);
  EXPECT_TRUE(idle.Map().Get("Data").ToMap().empty());

  // A record left active is what the poll answers (the trigger no longer
  // trusts it: whether a run is on is this process's knowledge).
  EdPut("GenerateLog", M{{"_id", "stale"}, {"status", std::int64_t(1)}, {"processed", std::int64_t(4)},
                         {"totalprocess", std::int64_t(20)}, {"enddate", ""}});
  Answer active = Call(At("getactivegenerate"), "", admin_);
  EXPECT_EQ(IntField(active.Map(), "Total"), 1);
  EXPECT_EQ(active.Map().Get("Data").ToMap().GetString("_id"), "stale");
  EdPut("GenerateLog", M{{"_id", "stale"}, {"status", std::int64_t(3)}});

  Answer started = Call(At("dogenerate"), "", admin_);
  EXPECT_FALSE(started.IsError()) << started.body;
  EXPECT_EQ(started.Message(), "Data Generated Run");
  EXPECT_EQ(started.Map().GetString("Action"), "Process Data");
  eng::RunGuardOf(profile_).JoinAll();

  M run;
  for (const M& r : EdDocs("GenerateLog")) {
    if (r.GetString("_id") != "stale") run = r;
  }
  EXPECT_EQ(IntField(run, "status"), 3);
  EXPECT_EQ(IntField(run, "processed"), 20);
  EXPECT_EQ(IntField(run, "totalprocess"), 20);
  EXPECT_FALSE(run.Has("error"));
  // The run's master-filter step groups the one raw record.
  EXPECT_EQ(EdDocs("MasterFilter").size(), 1u);
  EXPECT_EQ(EdDocs("RawOCIRTranche").size(), 1u);
  Answer after = Call(At("getactivegenerate"), "", admin_);
  EXPECT_EQ(IntField(after.Map(), "Total"), 0);
}

}  // namespace
}  // namespace ed2016::run
