/*
 * Tests export jobs against an embedded database, and the runner, quota, folders and names.
 * ExportJobTest runs jobs through faulty_, which can be told to fail, while rows go in and records
 * are read through conn_ directly, so injected faults reach only the job. Workbooks are read back
 * by a Python script and compared as text. The quota tests need no database: a Gate keeps their
 * tasks running until it is opened, which makes the counts predictable. ASSERT_FALSE on an Error
 * means that the call succeeded.
 */
#include "edition/engines/exportjob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "config/config.h"
#include "edition/base/profile.h"
#include "faultconn.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/testenv.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/memceiling.h"

namespace edition::engines {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

// Reads a workbook back with openpyxl: {"rows": [[cell texts]], "fonts":
// [distinct "name/size" of every cell], "types": [distinct data types]}.
M ReadBack(const std::string& path) {
  // Written beside the workbook, so TearDown removes it together with the log.
  const std::string out = path + ".json";
  const std::string script =
      "import json,sys\n"
      "from openpyxl import load_workbook\n"
      "wb=load_workbook(sys.argv[1]); ws=wb['Sheet1']\n"
      "rows=[]; fonts=set(); types=set()\n"
      "for r in ws.iter_rows():\n"
      "  rows.append(['' if c.value is None else c.value for c in r])\n"
      "  for c in r:\n"
      "    fonts.add('%s/%s'%(c.font.name, c.font.sz)); types.add(c.data_type)\n"
      "json.dump({'rows':rows,'fonts':sorted(fonts),'types':sorted(types),"
      "'sheets':wb.sheetnames}, open(sys.argv[2],'w'))\n";
  // With -c, Python puts the workbook's path in sys.argv[1] and the JSON path in sys.argv[2].
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", script, path, out}, path + ".log");
  int status = 0;
  // The JSON is complete only once the script has ended. A script that fails leaves nothing to
  // parse, so the caller gets an empty map and its comparison fails.
  if (pid > 0) ::waitpid(pid, &status, 0);
  Value v;
  (void)toolkit::Unjson(testsupport::ReadAll(out), v);
  return v.AsMap() ? *v.AsMap() : M();
}

// Turns every cell into text, so a whole sheet can be compared with a literal grid. A book without
// "rows" gives an empty grid.
std::vector<std::vector<std::string>> Rows(const M& book) {
  std::vector<std::vector<std::string>> out;
  const Value rows = book.Get("rows");
  if (const List* l = rows.AsList()) {
    for (const Value& r : l->items()) {
      std::vector<std::string> row;
      if (const List* cells = r.AsList()) {
        for (const Value& c : cells->items()) row.push_back(toolkit::ToString(c));
      }
      out.push_back(row);
    }
  }
  return out;
}

class ExportJobTest : public holdra::mongo::testing::EmbeddedConnectionTest<> {
 protected:
  void SetUp() override {
    EmbeddedConnectionTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this check the
    // lines below would go on with no usable connection.
    if (HasFatalFailure()) return;
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    // The random suffix keeps test runs at the same time out of each other's folder.
    folder_ = (fs::temp_directory_path() / ("exportjob-" + toolkit::RandomString(8))).string();
    fs::create_directories(folder_);
    // Rows: a text, a fraction, a whole number and a missing field.
    Insert("Rows", {M{{"name", Value("Beta")}, {"amount", Value(0.5)}, {"n", Value(std::int64_t(12))}},
                    M{{"name", Value("alpha")}, {"amount", Value(1234.5678901)}},
                    M{{"name", Value("Zeta")}, {"n", Value(std::int64_t(-3))}}});
  }
  void TearDown() override {
    EmbeddedConnectionTest::TearDown();
    // The overload with an error code does not throw, so a folder that was never made is no
    // problem here.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  void Insert(const std::string& coll, const std::vector<M>& docs) {
    for (const M& d : docs) {
      auto q = conn_->NewQuery();
      q->From(coll)->Insert();
      // The assertion returns from this helper only; the calling test goes on and is reported as
      // failed.
      ASSERT_FALSE(q->Exec(M{{"data", Value(d)}}));
      q->Close();
    }
  }

  // The job records of a file name.
  std::vector<M> Records(const std::string& file) {
    auto q = conn_->NewQuery();
    auto c = q->From(std::string(kJobCollection))
                 ->Where(holdra::Filter{"filename", "$eq", Value(file)})
                 ->Cursor(M());
    std::vector<M> out;
    // The fetch result is dropped because a failed read shows up as a wrong record count in the
    // test.
    if (c.value) (void)holdra::FetchInto(*c.value, out, 0, true);
    q->Close();
    return out;
  }

  // Gives a job that works as it stands, with its record saved before the cursor; each test then
  // changes only what it is about.
  ExportJob Job(std::string name, JobRead read) {
    ExportJob j;
    j.conn = faulty_;
    j.collection = "Rows";
    // Without the sort the order of the rows would be up to the database, and the expected grids
    // rely on it.
    j.pipeline = List{Value(M{{"$sort", Value(M{{"name", Value(1)}})}})};
    j.fileName = std::move(name);
    j.fullPath = folder_ + "/" + j.fileName;
    j.read = read;
    j.header = {"Name", "Amount", "N"};
    j.columns = {"name", "amount", "n"};
    return j;
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::string folder_;
};

TEST_F(ExportJobTest, WritesEveryCellAsArialNineTextAndMarksTheRecordDone) {
  for (JobRead mode : {JobRead::All, JobRead::OneAtATime}) {
    SCOPED_TRACE(int(mode));
    // A name for each mode, as the records are looked up by file name and one apiece is expected.
    const std::string name = mode == JobRead::All ? "all.xlsx" : "one.xlsx";
    JobOutcome r = RunExportJob(Job(name, mode));
    ASSERT_TRUE(r.done) << r.error;
    // The header is not counted.
    EXPECT_EQ(r.rows, 3);
    M book = ReadBack(folder_ + "/" + name);
    // Sorted by name in byte order; fractions with six decimals, whole
    // numbers in decimal, a missing field empty.
    std::vector<std::vector<std::string>> want = {{"Name", "Amount", "N"},
                                                  {"Beta", "0.500000", "12"},
                                                  {"Zeta", "", "-3"},
                                                  {"alpha", "1234.567890", ""}};
    EXPECT_EQ(Rows(book), want);
    // The script collects distinct fonts, so a single entry proves that every cell, header
    // included, has this one.
    EXPECT_EQ(toolkit::JsonString(book.Get("fonts")), "[\"Arial/9.0\"]");
    EXPECT_EQ(toolkit::JsonString(book.Get("sheets")), "[\"Sheet1\"]");
    // Text cells only ("s"); empty cells are not stored and read as None ("n").
    std::string types = toolkit::JsonString(book.Get("types"));
    EXPECT_TRUE(types == "[\"s\"]" || types == "[\"n\",\"s\"]") << types;
    auto recs = Records(name);
    // The job saved its record twice, as "Running" and as "Done"; one record shows that both saves
    // used the same id.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].GetString("status"), "Done");
    EXPECT_EQ(recs[0].GetInt("rows"), 3);
    EXPECT_FALSE(recs[0].Has("error"));
    // The temporary name is gone because it was renamed, not copied.
    EXPECT_FALSE(fs::exists(folder_ + "/" + name + ".part"));
  }
}

TEST_F(ExportJobTest, JobsThatEndWithoutAWorkbookSayWhyAndStayRunning) {
  struct Case {
    const char* label;
    std::function<void(ExportJob&)> setup;
    bool record;          // a record exists afterwards
    const char* errorHas;  // in the record's "error"
  };
  const std::vector<Case> cases = {
      {"no cursor, record first",
       [&](ExportJob& j) {
         j.collection = "Gone";
         faulty_->NoCursor("Gone");
       },
       true, "109. Cursor Not initialized.."},
      {"no cursor, record after the cursor",
       [&](ExportJob& j) {
         // Uses the fault that the case above set on the shared faulty_, so the two cases must
         // keep their order.
         j.collection = "Gone";
         j.recordSave = JobRecordSave::AfterCursor;
       },
       false, ""},
      {"first document turned down",
       [](ExportJob& j) {
         j.read = JobRead::FirstDocument;
         // The error's text has to reach the record unchanged, as that is what the polling page
         // can show.
         j.expand = [](const M&) {
           return toolkit::Outcome<std::vector<std::vector<std::string>>>{
               {}, toolkit::Error::New("DetailField Not exist or not allowed")};
         };
       },
       true, "DetailField Not exist or not allowed"},
      {"no first document",
       [](ExportJob& j) {
         j.read = JobRead::FirstDocument;
         // Matches no document. The expand below would return a row, so a failure can only come
         // from the missing document.
         j.pipeline = List{Value(M{{"$match", Value(M{{"name", Value("nobody")}})}})};
         j.expand = [](const M&) {
           return toolkit::Outcome<std::vector<std::vector<std::string>>>{{{"x"}}, {}};
         };
       },
       true, "no document"},
      {"folder cannot be written",
       [&](ExportJob& j) { j.fullPath = folder_ + "/missing/dir/" + j.fileName; }, true,
       "Gagal Save"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The number gives each case its own file name, and with it its own record to look up.
    ExportJob j = Job("fail" + std::to_string(i++) + ".xlsx", JobRead::All);
    c.setup(j);
    JobOutcome r = RunExportJob(j);
    EXPECT_FALSE(r.done);
    EXPECT_FALSE(fs::exists(j.fullPath));
    // Also covers the temporary file, which a failure during writing has to remove.
    EXPECT_FALSE(fs::exists(j.fullPath + ".part"));
    auto recs = Records(j.fileName);
    // With AfterCursor and no cursor there must be no record at all, not an empty one.
    ASSERT_EQ(recs.size(), c.record ? 1u : 0u);
    if (c.record) {
      EXPECT_EQ(recs[0].GetString("status"), "Running");
      EXPECT_NE(recs[0].GetString("error").find(c.errorHas), std::string::npos)
          << recs[0].GetString("error");
    }
  }
}

TEST_F(ExportJobTest, AReadThatFailsPartWayEndsTheJobFailedWithoutAWorkbook) {
  // Both ways of reading, failing after the first row: never "Done".
  for (JobRead read : {JobRead::All, JobRead::OneAtATime}) {
    // Set again on each pass, so the second mode meets the failure as well.
    faulty_->FailFetchAfter("Rows", 1);
    const std::string name = read == JobRead::All ? "broken-all.xlsx" : "broken-each.xlsx";
    SCOPED_TRACE(name);
    ExportJob j = Job(name, read);
    JobOutcome r = RunExportJob(j);
    EXPECT_FALSE(r.done);
    // The text of the injected failure must survive, not just some error.
    EXPECT_NE(r.error.find(testsupport::kInjectedFetch), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(j.fullPath));
    EXPECT_FALSE(fs::exists(j.fullPath + ".part"));
    auto recs = Records(j.fileName);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].GetString("status"), "Running");
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "115. ".
    EXPECT_EQ(recs[0].GetString("error").rfind("115. ", 0), 0u) << recs[0].GetString("error");
    EXPECT_NE(recs[0].GetString("error").find(testsupport::kInjectedFetch), std::string::npos);
  }
}

TEST_F(ExportJobTest, RowsPastTheMemoryCeilingEndTheJobWithThePlainAnswer) {
  // Each row a hundred cells of one 20 KB text: about 6 MB of cells from a
  // few documents, against half a megabyte of room.
  std::vector<M> big;
  for (int i = 0; i < 3; ++i) {
    // The leading digit keeps the names distinct and sorts these rows ahead of the fixture's. Each
    // text has 20481 characters, so a row of a hundred cells is about 2 MB and is charged as soon
    // as it is kept.
    big.push_back(M{{"name", Value(std::to_string(i) + std::string(20 << 10, 'x'))}});
  }
  Insert("Rows", big);
  // The ceiling belongs to the whole process. The destructor puts it back even when an ASSERT
  // leaves the test early, so that later tests are not starved.
  struct Scope {
    std::int64_t before = toolkit::MemoryCeiling();
    ~Scope() { toolkit::SetMemoryCeiling(before); }
  } scope;
  for (JobRead read : {JobRead::All, JobRead::OneAtATime}) {
    const std::string name = read == JobRead::All ? "big-all.xlsx" : "big-each.xlsx";
    SCOPED_TRACE(name);
    auto wide = [&](std::string file) {
      ExportJob j = Job(std::move(file), read);
      j.header.assign(100, "Name");
      j.columns.assign(100, "name");
      return j;
    };
    // Set relative to the present use, so the room is 512 KiB whatever else the process holds. The
    // first wide row already exceeds it.
    toolkit::SetMemoryCeiling(toolkit::MemoryUses().total + (512 << 10));
    ExportJob j = wide(name);
    JobOutcome r = RunExportJob(j);
    // Lifted before the checks, since reading the records and the second run need normal room.
    toolkit::SetMemoryCeiling(scope.before);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.error, toolkit::kOverCeilingText);
    EXPECT_FALSE(fs::exists(j.fullPath));
    EXPECT_FALSE(fs::exists(j.fullPath + ".part"));
    auto recs = Records(j.fileName);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].GetString("status"), "Running");
    EXPECT_EQ(recs[0].GetString("error"), toolkit::kOverCeilingText);
    // With room, the same rows make a workbook.
    JobOutcome ok = RunExportJob(wide("room-" + name));
    EXPECT_TRUE(ok.done) << ok.error;
    // The three wide rows and the three that SetUp inserted.
    EXPECT_EQ(ok.rows, 6);
  }
}

TEST_F(ExportJobTest, FirstDocumentRowsComeFromExpand) {
  ExportJob j = Job("first.xlsx", JobRead::FirstDocument);
  j.header = {"Vendor Name"};
  // Returns two rows from one document, which shows that the rows come from here and not from
  // columns. "Beta" is the first document because of the sort.
  j.expand = [](const M& doc) {
    return toolkit::Outcome<std::vector<std::vector<std::string>>>{
        {{doc.GetString("name")}, {"second"}}, {}};
  };
  ASSERT_TRUE(RunExportJob(j).done);
  std::vector<std::vector<std::string>> want = {{"Vendor Name"}, {"Beta"}, {"second"}};
  EXPECT_EQ(Rows(ReadBack(j.fullPath)), want);
}

TEST_F(ExportJobTest, MoreJobsThanWorkersAllCompleteAndNamesNeverRepeat) {
  ExportRunner runner(2);
  // onFinished runs on two worker threads, so the vector needs a lock of its own.
  std::mutex mu;
  std::vector<JobOutcome> finished;
  // Set before the first Submit, because the workers read it without a lock.
  runner.onFinished = [&](const ExportJob&, const JobOutcome& r) {
    std::lock_guard lk(mu);
    finished.push_back(r);
  };
  const auto now = std::chrono::system_clock::now();
  std::set<std::string> names;
  for (int i = 0; i < 7; ++i) {
    // With the same time for all seven names the 14-digit stamps are equal, and only the random
    // part can tell them apart.
    std::string name = ExportFileName("FMIExports_", ".xlsx", now);  // the same second
    names.insert(name);
    ASSERT_TRUE(runner.Submit(Job(name, JobRead::All)));
  }
  EXPECT_EQ(names.size(), 7u);
  runner.Drain();
  // Read without the lock: Drain returns only after each job's onFinished has ended.
  ASSERT_EQ(finished.size(), 7u);
  for (const JobOutcome& r : finished) EXPECT_TRUE(r.done) << r.error;
  for (const std::string& n : names) {
    EXPECT_TRUE(fs::exists(folder_ + "/" + n)) << n;
    EXPECT_EQ(Records(n).size(), 1u);
  }
  runner.Stop();
  // A stopped runner refuses the job, so neither a file nor a queue entry comes of it.
  EXPECT_FALSE(runner.Submit(Job("late.xlsx", JobRead::All)));
  EXPECT_FALSE(fs::exists(folder_ + "/late.xlsx"));
}

TEST_F(ExportJobTest, StoppingWithQueuedJobsJoinsAndLeavesNoPartialFile) {
  auto runner = std::make_unique<ExportRunner>(1);
  // One worker for twenty jobs makes it likely that most still wait when the runner goes.
  for (int i = 0; i < 20; ++i) runner->Submit(Job("q" + std::to_string(i) + ".xlsx", JobRead::OneAtATime));
  // Waiting jobs are dropped, and the running one either finishes or ends as interrupted. In both
  // cases its temporary file must be gone.
  runner.reset();  // stops and joins
  for (const auto& e : fs::directory_iterator(folder_)) {
    EXPECT_NE(e.path().extension(), ".part") << e.path();
  }
}

TEST_F(ExportJobTest, AWrittenWorkbookIsPrivateToTheServersUserAndGroup) {
  const JobOutcome r = RunExportJob(Job("private.xlsx", JobRead::All));
  ASSERT_TRUE(r.done) << r.error;
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/private.xlsx").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. 0640 lets the owner read and write, the group
  // read, and others do nothing.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A task that runs until released, counting how many of its owner's run at
// once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0, most = 0, started = 0;
  // The returned task uses this Gate by pointer. The tests declare the Gate after the runner, so
  // it is destroyed first, and they drain the runner before that.
  std::function<JobOutcome(std::stop_token)> Task() {
    return [this](std::stop_token st) {
      std::unique_lock lk(mu);
      ++started;
      // Counted under mu, so most is the true highest number of tasks inside at one time.
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lk, [&] { return open || st.stop_requested(); });
      --running;
      JobOutcome r;
      r.done = true;
      return r;
    };
  }
  void WaitStarted(int n) {
    std::unique_lock lk(mu);
    // started only grows, so a task that has already ended still counts and the wait cannot miss
    // it.
    cv.wait(lk, [&] { return started >= n; });
  }
  void Open() {
    std::lock_guard lk(mu);
    // Stays open: a task queued later runs straight through.
    open = true;
    cv.notify_all();
  }
};

TEST(ExportQuota, TwoRunAFewWaitAndBeyondTheUserIsToldToWait) {
  ExportRunner runner(4);  // more workers than one user may take
  Gate gate;
  const std::size_t quota = kExportsRunningPerUser + kExportsQueuedPerUser;
  // Five places: two running and three waiting. All five are accepted even if no worker has taken
  // one yet, because the two counts are added up.
  for (std::size_t i = 0; i < quota; ++i) {
    ASSERT_FALSE(runner.QueueTask("alice", "a" + std::to_string(i), gate.Task())) << i;
  }
  // Workers start at their own pace. Waiting for two starts makes the state below certain, and the
  // closed gate keeps it so.
  gate.WaitStarted(int(kExportsRunningPerUser));
  EXPECT_EQ(runner.InFlight("alice"), quota);
  EXPECT_FALSE(runner.HasRoom("alice"));
  // Beyond the quota: refused with the text, nothing queued.
  toolkit::Error refused = runner.QueueTask("alice", "late", gate.Task());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.Text(), kExportBusyText);
  ExportJob job;
  job.owner = "alice";
  job.fileName = "late.xlsx";
  // The job has no path or connection, and needs none, as Queue refuses it before looking at
  // anything but its owner.
  EXPECT_EQ(runner.Queue(job).Text(), kExportBusyText);
  EXPECT_EQ(runner.InFlight("alice"), quota);
  // Another user is not held up by alice's jobs.
  EXPECT_TRUE(runner.HasRoom("bob"));
  ASSERT_FALSE(runner.QueueTask("bob", "b0", gate.Task()));
  // The third start can only be bob's, since alice is at her running limit.
  gate.WaitStarted(int(kExportsRunningPerUser) + 1);
  {
    std::lock_guard lk(gate.mu);
    // Two of alice's and bob's one: alice's others wait although a worker is free.
    EXPECT_EQ(gate.running, int(kExportsRunningPerUser) + 1);
  }
  gate.Open();
  runner.Drain();
  // Alice's five and bob's one; the refused "late" never ran.
  EXPECT_EQ(gate.started, int(quota) + 1);
  EXPECT_EQ(runner.InFlight("alice"), 0u);
  EXPECT_TRUE(runner.HasRoom("alice"));
  // The places are free again, and with the gate open this one ends at once.
  ASSERT_FALSE(runner.QueueTask("alice", "again", gate.Task()));
  runner.Drain();
}

TEST(ExportQuota, ExportsWrittenInTheirRequestHoldRunningPlaces) {
  ExportRunner runner(2);
  Gate gate;
  {
    ExportHold a = runner.Hold("alice");
    ExportHold b = runner.Hold("alice");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(runner.Hold("alice"));  // both running places taken
    // The returned hold is a temporary, destroyed at the end of this statement, so bob's later
    // pool job finds his running places free.
    EXPECT_TRUE(runner.Hold("bob"));     // given back at once
    // Holds count as running although no worker is busy with them.
    EXPECT_EQ(runner.InFlight("alice"), 2u);
    // A pool job of alice waits while her holds run; bob's does not.
    ASSERT_FALSE(runner.QueueTask("alice", "a", gate.Task()));
    ASSERT_FALSE(runner.QueueTask("bob", "b", gate.Task()));
    gate.WaitStarted(1);
    {
      std::lock_guard lk(gate.mu);
      // Alice's job was queued first and a worker is free, yet only bob's has started.
      EXPECT_EQ(gate.started, 1);
    }
    ExportHold moved = std::move(a);
    // Looking at a moved-from object is intended here: the move must leave it empty, or the place
    // would be given back twice.
    EXPECT_FALSE(a);
    EXPECT_TRUE(moved);
  }  // the holds end: alice's job starts
  // Bob's task still occupies one worker. The other was asleep, so this start shows that giving
  // back a hold wakes it.
  gate.WaitStarted(2);
  gate.Open();
  runner.Drain();
  EXPECT_EQ(runner.InFlight("alice"), 0u);
  runner.Stop();
  EXPECT_FALSE(runner.Hold("alice"));
}

TEST(ExportQuota, RefusedAfterStopAndJobsWithoutOwnerAreNotCounted) {
  ExportRunner runner(1);
  Gate gate;
  // Eight exceeds the quota of five and is accepted, as jobs without an owner are not counted.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(runner.SubmitTask("t" + std::to_string(i), gate.Task()));
  EXPECT_TRUE(runner.HasRoom("alice"));
  gate.Open();
  runner.Drain();
  runner.Stop();
  // Alice has nothing in flight, so the refusal comes from the stop and not from her quota.
  EXPECT_EQ(runner.QueueTask("alice", "x", gate.Task()).Text(), "the export service has stopped");
  EXPECT_FALSE(runner.HasRoom("alice"));
}

TEST(ExportFolders, MissingFoldersAreMadePrivate) {
  const std::string root = (fs::temp_directory_path() / ("ensure-" + toolkit::RandomString(8))).string();
  // Three levels and the root are missing, and the trailing separator must not count as a folder.
  ASSERT_FALSE(EnsureFolder(root + "/a/b/c/"));
  for (const std::string& f : {root, root + "/a", root + "/a/b", root + "/a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    // mkdir's mode is reduced by the process's umask; the common 022 leaves 0750 as it is.
    EXPECT_EQ(st.st_mode & 0777, 0750u) << f;
  }
  EXPECT_FALSE(EnsureFolder(root + "/a/b/c"));  // already there
  std::ofstream(root + "/file") << "x";
  // A regular file stands where a parent is needed. It exists, so the walk up stops there, and
  // mkdir then fails with an error other than EEXIST.
  EXPECT_TRUE(EnsureFolder(root + "/file/below"));
  fs::remove_all(root);
}

TEST(ExportNames, FileNameFolderAndContainment) {
  const std::string n = ExportFileName("FMIExports_", ".xlsx", std::chrono::system_clock::now());
  EXPECT_TRUE(std::regex_match(n, std::regex("FMIExports_[0-9]{14}_[0-9a-f]{16}\\.xlsx"))) << n;
  EditionProfile live;
  live.Name = "live";
  EXPECT_EQ(ExportFolder(live, "/opt/app", "databrowser"), "/opt/app/live/assets/temp/databrowser/");
  // A trailing separator on the application path must not double in the result.
  EXPECT_EQ(ExportFolder(live, "/opt/app/", "databrowser"), "/opt/app/live/assets/temp/databrowser/");
  // No "path": beside the executable, where the static folder is served from.
  EXPECT_EQ(ExportFolder(live, "", "databrowser"), config::Wd() + "live/assets/temp/databrowser/");
  EditionProfile other;
  other.Name = "2016";
  EXPECT_EQ(ExportFolder(other, "", "CPOReport"), config::Wd() + "2016/assets/temp/CPOReport/");
  // Likewise, a leading separator in the subfolder neither doubles nor makes the path start again
  // from the root.
  EXPECT_EQ(ExportFolder(other, "/srv/x", "/CPOReport"), "/srv/x/2016/assets/temp/CPOReport/");
  EXPECT_TRUE(InsideFolder("/opt/app/live/assets/temp/databrowser/", "/opt/app/live/assets/"));
  EXPECT_FALSE(InsideFolder("/opt/app/live/other/", "/opt/app/live/assets/"));
  // The text begins with the static folder, but once ".." is resolved it is /opt/app/live/x/,
  // which lies outside.
  EXPECT_FALSE(InsideFolder("/opt/app/live/assets/../x/", "/opt/app/live/assets/"));
}

}  // namespace
}  // namespace edition::engines
