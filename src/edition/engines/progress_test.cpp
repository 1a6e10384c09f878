/*
 * Exercises the guard that keeps imports, regeneration runs and rebuilds apart, first on its own
 * and then together with GenerateLog records in an embedded database. The guard tests hold tickets
 * and check three things: the refusal text, how often the create callback ran, and the
 * process-wide heavy-work count. The database tests take records from active to done, failed or
 * interrupted and read them back from the store. Bodies started through StartGenerate run beside
 * the test, so they are joined before their results are read and before the fixture's connection
 * goes away.
 */
#include "edition/engines/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "docstore/docstore.h"
#include "docstore/testing.h"
#include "edition/engines/import.h"
#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/dbc/mongo/testenv.h"
#include "toolkit/convert.h"
#include "toolkit/heavywork.h"

namespace edition::engines {
namespace {

using toolkit::Error;
using toolkit::M;
using toolkit::Value;

// ---- the guard alone ----

TEST(RunGuard, ImportsAndRunsExcludeEachOther) {
  RunGuard g;
  auto imp = g.BeginImport();
  ASSERT_FALSE(imp.err);
  int created = 0;
  // The refusal has to come before create is called, because create is where a run would leave its
  // record; the counter staying at 0 shows that.
  auto refused = g.BeginRun(nullptr, [&] {
    ++created;
    return Error();
  });
  EXPECT_EQ(refused.err.Text(), kImportRunningMessage);
  EXPECT_EQ(created, 0);
  // Released by hand because imp lives to the end of the test and would otherwise block the run
  // below.
  imp.value.Release();
  EXPECT_EQ(g.ImportsRunning(), 0);

  auto run = g.BeginRun(nullptr, [&] {
    ++created;
    return Error();
  });
  ASSERT_FALSE(run.err);
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(g.RunActive());
  EXPECT_EQ(g.BeginImport().err.Text(), kGenerateRunningMessage);
  // Both callbacks can be null here, as the running ticket settles the answer before either is
  // needed.
  EXPECT_EQ(g.BeginRun(nullptr, nullptr).err.Text(), kActiveGenerateMessage);
  {
    // Moving hands the hold over: the run stays active while moved lives and ends with the inner
    // block, although run.value itself is still in scope.
    RunTicket moved = std::move(run.value);
    EXPECT_TRUE(g.RunActive());
  }  // released here
  EXPECT_FALSE(g.RunActive());
  EXPECT_FALSE(g.BeginImport().err);  // the ticket is released at once
}

// Imports, runs and rebuilds take the cores while their tickets are held:
// counted as heavy work, which the answers made after a run give way to.
TEST(RunGuard, HeldTicketsCountAsHeavyWorkUntilReleased) {
  // The count belongs to the whole process and not to this guard, so each check is relative to the
  // value found at the start.
  const int before = toolkit::HeavyWorkUnderWay();
  RunGuard g;
  {
    auto a = g.BeginImport();
    auto b = g.BeginImport();
    ASSERT_FALSE(a.err || b.err);
    EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before + 2);
    ImportTicket moved = std::move(a.value);
    // Of the two tickets counted, the assignment drops the one that moved held and takes over the
    // other, so before + 2 becomes before + 1. The emptied a.value and b.value must end nothing
    // when the block closes, or the count would fall below before.
    moved = std::move(b.value);  // releases the first
    EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before + 1);
    EXPECT_TRUE(g.BeginRun(nullptr, nullptr).err);  // refused: counts nothing
    EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before + 1);
  }
  EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before);
  {
    auto run = g.BeginRun(nullptr, [] { return Error(); });
    ASSERT_FALSE(run.err);
    EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before + 1);
    EXPECT_TRUE(g.BeginImport().err);  // refused: counts nothing
    EXPECT_TRUE(g.BeginRebuild("other").err);
    EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before + 1);
    run.value.Release();
    run.value.Release();  // a second release ends nothing more
    EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before);
  }
  {
    // A failing create must give back whatever was taken for the run. The count is checked while
    // refusedCreate is still in scope, and the rebuild that follows shows the guard is free again.
    auto refusedCreate = g.BeginRun(nullptr, [] { return Error::New("no"); });
    EXPECT_TRUE(refusedCreate.err);
    EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before);
    auto rebuild = g.BeginRebuild("CEFReceiver");
    ASSERT_FALSE(rebuild.err);
    EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before + 1);
  }
  EXPECT_EQ(toolkit::HeavyWorkUnderWay(), before);
}

TEST(RunGuard, RefusalsOfTheDatabaseCheckAndOfCreate) {
  RunGuard g;
  // The first callback reports how many runs the database holds as active. A count of 1 refuses
  // the run although the guard itself is free, and an error from the callback is passed on with
  // its text unchanged.
  auto active = g.BeginRun([] { return toolkit::Outcome<std::int64_t>{1, {}}; }, nullptr);
  EXPECT_EQ(active.err.Text(), kActiveGenerateMessage);
  auto broken = g.BeginRun(
      [] {
        return toolkit::Outcome<std::int64_t>{0, Error::New("get data found : down")};
      },
      nullptr);
  EXPECT_EQ(broken.err.Text(), "get data found : down");
  auto failed = g.BeginRun(nullptr, [] { return Error::New("create failed"); });
  EXPECT_EQ(failed.err.Text(), "create failed");
  // None of the three refusals may leave the guard taken, or no later run could start.
  EXPECT_FALSE(g.RunActive());
}

TEST(RunGuard, OnlyOneOfManyConcurrentRequestsStartsARun) {
  RunGuard g;
  std::atomic<int> created{0};
  // The tickets outlive the threads on purpose. If the winner's ticket were released inside its
  // thread, a slower thread could rightly start a second run and created would reach 2. Each
  // thread writes only its own slot, so the vector needs no lock.
  std::vector<RunTicket> tickets(8);
  std::vector<std::thread> ts;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      auto t = g.BeginRun(nullptr, [&] {
        ++created;
        return Error();
      });
      if (!t.err) tickets[std::size_t(i)] = std::move(t.value);
    });
  }
  // The threads spin until this point so that their requests fall as close together as possible.
  go = true;
  for (auto& t : ts) t.join();
  int held = 0;
  for (auto& t : tickets) held += t.Held() ? 1 : 0;
  EXPECT_EQ(held, 1);
  EXPECT_EQ(created.load(), 1);
}

// ---- the record and the trigger over the embedded database ----

class GenerateLogTest : public holdra::mongo::testing::EmbeddedConnectionTest<> {
 protected:
  void SetUp() override {
    EmbeddedConnectionTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before db_ is used.
    if (HasFatalFailure()) return;
    holdra::mongo::testing::TestDatabase* db = db_.get();
    // The function keeps a plain pointer to the database, so it can be called only while db_
    // lives.
    connect_ = [db] { return db->Open(); };
  }
  void TearDown() override {
    // Runs are joined first because their threads may still use conn_ or open connections through
    // connect_. The connection then goes before the database it belongs to.
    guard_.JoinAll();
    EmbeddedConnectionTest::TearDown();
    conn_.reset();
    db_.reset();
  }
  std::shared_ptr<docstore::Session> Raw() {
    // The cast does not look through wrappers, so conn_ must itself be the Mongo connection.
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(conn_)->SharedSession();
  }
  std::vector<M> Docs(const std::string& coll, const M& filter = M()) {
    return docstore::testing::FindAll(*Raw(), db_->Database(), coll, filter).value;
  }
  M Stored(const M& rec) {
    auto rows = Docs("GenerateLog", M{{"_id", rec.Get("_id")}});
    // A function that returns a value can't use ASSERT, so a missing row is reported here and an
    // empty record is returned instead of indexing into an empty vector.
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? M::Make() : rows[0];
  }

  ConnectFn connect_;
  RunGuard guard_;
};

TEST_F(GenerateLogTest, NewRecordAndActiveRead) {
  M rec = NewGenerateLog();
  // The comparison covers the order of the keys as well as their names.
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"_id", "startdate", "enddate", "totalprocess",
                                                  "processed", "status"}));
  EXPECT_EQ(rec.GetString("_id").size(), 32u);
  EXPECT_EQ(toolkit::ToInt(rec.Get("totalprocess")), 12);

  // Having no active record is a normal answer: no error and an empty optional, as distinct from a
  // failed read.
  auto none = ReadActiveGenerateLog(*conn_);
  ASSERT_FALSE(none.err);
  EXPECT_FALSE(none.value.has_value());
  ASSERT_FALSE(SaveGenerateLog(*conn_, rec));
  auto one = ReadActiveGenerateLog(*conn_);
  ASSERT_FALSE(one.err);
  ASSERT_TRUE(one.value.has_value());
  EXPECT_EQ(one.value->GetString("_id"), rec.GetString("_id"));
  EXPECT_EQ(one.value->GetString("enddate"), "");
  EXPECT_EQ(CountActiveGenerateLogs(*conn_).value, 1);
}

TEST_F(GenerateLogTest, RunsLeftActiveAreMarkedInterrupted) {
  M left = NewGenerateLog();
  M done = NewGenerateLog();
  done.Set("status", Value(kGenerateDone));
  ASSERT_FALSE(SaveGenerateLog(*conn_, left));
  ASSERT_FALSE(SaveGenerateLog(*conn_, done));
  // Of the two records only the one still active is changed, so the count is 1. The second call at
  // the end finds nothing left to mark and returns 0.
  auto n = MarkInterruptedRuns(*conn_);
  ASSERT_FALSE(n.err);
  EXPECT_EQ(n.value, 1);
  EXPECT_EQ(toolkit::ToInt(Stored(left).Get("status")), kGenerateInterrupted);
  EXPECT_EQ(Stored(left).GetString("error"), kInterruptedText);
  EXPECT_EQ(toolkit::ToInt(Stored(done).Get("status")), kGenerateDone);
  EXPECT_EQ(CountActiveGenerateLogs(*conn_).value, 0);
  EXPECT_EQ(MarkInterruptedRuns(*conn_).value, 0);
}

TEST_F(GenerateLogTest, FailedOrThrowingBodiesMarkTheRecordFailed) {
  // One way for a body to end, with the status and error text the stored record must then show; an
  // empty error goes with a run that counts as done.
  struct Case {
    const char* name;
    RunBody body;
    std::int64_t status;
    std::string error;
  };
  std::vector<Case> cases = {
      {"finished",
       [this](M& rec, const std::string&) {
         rec.Set("status", Value(kGenerateDone));
         return SaveGenerateLog(*conn_, rec);
       },
       kGenerateDone, ""},
      {"error", [](M&, const std::string&) { return Error::New("probe failed"); }, kGenerateFailed,
       "probe failed"},
      {"throws", [](M&, const std::string&) -> Error { throw std::runtime_error("boom"); },
       kGenerateFailed, "regeneration run stopped: boom"},
      // The body's last save did not reach the store (a full disk): its
      // end is saved once more, so that the record does not stay active.
      {"finished, last save lost",
       [](M& rec, const std::string&) {
         // Only the record in memory changes here; the stored copy is still active when the body
         // returns.
         rec.Set("status", Value(kGenerateDone));
         return Error();
       },
       kGenerateDone, ""},
      {"ended without setting its end",
       [](M&, const std::string&) { return Error(); }, kGenerateFailed,
       "the run ended without recording its end"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a record with its own id, so Stored finds the right one although earlier
    // cases stay in the collection.
    M rec = NewGenerateLog();
    ASSERT_FALSE(SaveGenerateLog(*conn_, rec));
    // There is no join before the read below, so the final state must be in the store by the time
    // this call returns.
    RunBodyAndRecord(c.body, connect_, rec, "/base");
    M stored = Stored(rec);
    EXPECT_EQ(toolkit::ToInt(stored.Get("status")), c.status);
    EXPECT_EQ(stored.GetString("error"), c.error);
  }
}

TEST_F(GenerateLogTest, TriggerMarksImportsAndRefusesWhileActive) {
  // Upload records in every state; only status 3 with isgenerated 0 are marked.
  struct Up {
    const char* id;
    std::int64_t status, isgenerated, wantGenerated;
  };
  // Expected marks: s3 and s3b go from 0 to 1, s0 to s2 keep 0 because their status is not 3, and
  // g1 was already 1 and stays so.
  std::vector<Up> ups = {{"s0", 0, 0, 0}, {"s1", 1, 0, 0},  {"s2", 2, 0, 0},
                         {"s3", 3, 0, 1}, {"s3b", 3, 0, 1}, {"g1", 3, 1, 1}};
  for (const Up& u : ups) {
    ASSERT_FALSE(SaveUploadLog(*conn_, M{{"_id", Value(u.id)},
                                         {"status", Value(u.status)},
                                         {"isgenerated", Value(u.isgenerated)},
                                         {"filename", Value("DV_x.txt")}}));
  }
  // The body waits until the test lets it end.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, started = false;
  std::string seenPath;
  // The body stops between started and release, which gives the checks in between a run that is
  // certainly active. It captures the locals above by reference, so it must be joined before they
  // go.
  RunBody body = [&](M& rec, const std::string& path) {
    {
      std::unique_lock lock(mu);
      started = true;
      seenPath = path;
      cv.notify_all();
      // The predicate covers both a spurious wake-up and a release that was set before the wait
      // began.
      cv.wait(lock, [&] { return release; });
    }
    rec.Set("processed", Value(std::int64_t(54)));
    rec.Set("status", Value(kGenerateDone));
    return SaveGenerateLog(*conn_, rec);
  };
  ASSERT_FALSE(StartGenerate(guard_, *conn_, connect_, body, "/base"));
  {
    std::unique_lock lock(mu);
    // seenPath is written before started under the same mutex, so it can be read without the lock
    // once this wait ends.
    cv.wait(lock, [&] { return started; });
  }
  EXPECT_EQ(seenPath, "/base");
  for (const Up& u : ups) {
    auto r = ReadUploadLog(*conn_, u.id);
    ASSERT_FALSE(r.err);
    EXPECT_EQ(toolkit::ToInt(r.value.Get("isgenerated")), u.wantGenerated) << u.id;
    EXPECT_EQ(toolkit::ToInt(r.value.Get("status")), u.status) << u.id;
  }
  auto active = ReadActiveGenerateLog(*conn_);
  ASSERT_TRUE(active.value.has_value());
  EXPECT_EQ(toolkit::ToInt(active.value->Get("totalprocess")), 12);

  // A second request, and an import, while the run is active.
  EXPECT_EQ(StartGenerate(guard_, *conn_, connect_, body, "/base").Text(), kActiveGenerateMessage);
  EXPECT_EQ(guard_.BeginImport().err.Text(), kGenerateRunningMessage);
  // The refused request must not have left a second record behind.
  EXPECT_EQ(Docs("GenerateLog").size(), 1u);
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  // Joining is possible only after release is set; before that the body would wait forever.
  guard_.JoinAll();
  EXPECT_FALSE(guard_.RunActive());
  auto after = ReadActiveGenerateLog(*conn_);
  ASSERT_FALSE(after.err);
  EXPECT_FALSE(after.value.has_value());
  M finished = Docs("GenerateLog")[0];
  EXPECT_EQ(toolkit::ToInt(finished.Get("status")), kGenerateDone);
  // This body never sets enddate, and the empty value from the new record is still there after the
  // run.
  EXPECT_EQ(finished.GetString("enddate"), "");

  // A record left at status 1 with no run of this process behind it (its
  // end could not be saved) refuses nothing: the guard knows no run is on.
  ASSERT_FALSE(SaveGenerateLog(*conn_, NewGenerateLog()));
  {
    std::lock_guard lock(mu);
    started = false;
  }
  // release is still true from the first run, so the body passes its wait at once and the join
  // below can finish.
  EXPECT_FALSE(StartGenerate(guard_, *conn_, connect_, body, "/base"));
  guard_.JoinAll();
  EXPECT_FALSE(guard_.RunActive());

  // A run is refused while an import runs.
  ASSERT_EQ(MarkInterruptedRuns(*conn_).value, 1);
  auto imp = guard_.BeginImport();
  ASSERT_FALSE(imp.err);
  EXPECT_EQ(StartGenerate(guard_, *conn_, connect_, body, "/base").Text(), kImportRunningMessage);
}

// The start prepares the pages' first asks only over a database a run has
// filled: a record at status 3 among any others; none, or only runs that
// failed, were cut off or are still recorded as running, prepare nothing.
TEST_F(GenerateLogTest, TheStartPreparesOnlyOverTheDataOfAFinishedRun) {
  struct Case {
    const char* what;
    // Saved in this order. The last case puts the finished run between two interrupted ones, so
    // looking at just the first or the last record would not be enough.
    std::vector<std::int64_t> statuses;
    bool prepares;
  };
  const Case cases[] = {
      {"an empty database", {}, false},
      {"a failed run", {kGenerateFailed}, false},
      {"a run cut off", {kGenerateInterrupted}, false},
      {"a run still recorded as running", {kGenerateActive}, false},
      {"a finished run", {kGenerateDone}, true},
      {"a finished run, then a failed one", {kGenerateDone, kGenerateFailed}, true},
      {"a finished run, then one cut off", {kGenerateInterrupted, kGenerateDone, kGenerateInterrupted}, true},
  };
  for (const Case& c : cases) {
    // The cases share one database, so a finished run from an earlier case would otherwise make a
    // later one prepare.
    ASSERT_FALSE(Raw()->RemoveAll(db_->Database(), "GenerateLog", M()).err) << c.what;
    for (std::int64_t status : c.statuses) {
      M rec = NewGenerateLog();
      rec.Set("status", Value(status));
      ASSERT_FALSE(SaveGenerateLog(*conn_, rec)) << c.what;
    }
    int called = 0;
    EXPECT_EQ(PrepareAtStartAfterAFinishedRun(*conn_, "test", [&] { ++called; }), c.prepares) << c.what;
    // The return value and the callback must agree: one call when it prepares, none otherwise,
    // even with several records.
    EXPECT_EQ(called, c.prepares ? 1 : 0) << c.what;
  }
}

}  // namespace
}  // namespace edition::engines
