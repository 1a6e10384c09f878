/*
 * Runs real exports against an embedded database and checks three results of each together: the
 * returned outcome, the job record and the files on disk. The fixture inserts rows and reads
 * records through the plain connection, while the export goes through a fault-injecting wrapper
 * around it, so injected failures hit the export alone. Finished workbooks are read back by a
 * Python script rather than by the library that wrote them. Tests of queued jobs hold a one-worker
 * runner with a blocking task, check the waiting state, then release the task and drain the
 * runner.
 */
#include "edition/engines/splitexport.h"

#include "edition/base/madefiles.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "child.h"
#include "faultconn.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/testenv.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace edition::engines {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

// Every workbook of a path (an .xlsx, or the entries of a .zip) as openpyxl
// and zipfile read them: {"entries": [[name, deflated?]], "books": {name:
// {"rows": [[texts]], "fonts": [[row, "name/size"]]}}}.
M ReadExport(const std::string& path) {
  // Python's answer comes back through a file beside the export, since Spawn gives back just a pid
  // here; its messages go to the .log, and both are removed again below.
  const std::string out = path + ".json";
  const std::string script = R"PY(
import io, json, sys, zipfile
from openpyxl import load_workbook
def book(data):
    ws = load_workbook(io.BytesIO(data))['Sheet1']
    rows, fonts = [], []
    for i, r in enumerate(ws.iter_rows()):
        rows.append(['' if c.value is None else str(c.value) for c in r])
        fonts.append(sorted({'%s/%s' % (c.font.name, c.font.sz) for c in r}))
    return {'rows': rows, 'fonts': fonts}
p = sys.argv[1]
res = {'entries': [], 'books': {}}
if p.endswith('.zip'):
    with zipfile.ZipFile(p) as z:
        for i in z.infolist():
            res['entries'].append([i.filename, i.compress_type == zipfile.ZIP_DEFLATED])
            if not i.filename.endswith('\\'):
                res['books'][i.filename] = book(z.read(i))
else:
    res['books']['.'] = book(open(p, 'rb').read())
json.dump(res, open(sys.argv[2], 'w'))
)PY";
  // With -c, sys.argv[0] is "-c" itself, so path arrives as argv[1] and out as argv[2].
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", script, path, out}, path + ".log");
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  Value v;
  (void)toolkit::Unjson(testsupport::ReadAll(out), v);
  fs::remove(out);
  fs::remove(path + ".log");
  // A script that failed leaves no JSON object to parse, so callers get an empty map and their
  // checks on rows fail.
  return v.AsMap() ? *v.AsMap() : M();
}

// The key is "." for a bare .xlsx and the full entry name, folder included, inside a .zip. A book
// that is absent gives no rows.
std::vector<std::vector<std::string>> SplitRows(const M& res, const std::string& book) {
  std::vector<std::vector<std::string>> out;
  const Value b = res.Get("books").ToMap().Get(book);
  const Value rows = b.ToMap().Get("rows");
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

TEST(PartCount, CeilingOfRowsOverPartSize) {
  // The defaults use 50000 rows per part. For 50001 the whole quotient is 1, and 1 * 50000 is less
  // than 50001, so a second part is added; 100000 divides evenly and stays at 2.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0}, {1, 1}, {49999, 1}, {50000, 1}, {50001, 2}, {100000, 2}, {100001, 3}, {1000000, 20}};
  for (auto [rows, want] : cases) EXPECT_EQ(PartCount(rows), want) << rows;
  EXPECT_EQ(PartCount(7, 3), 3);
  EXPECT_EQ(PartFileName("OcirTranche", 1), "OcirTranche.xlsx");
  EXPECT_EQ(PartFileName("OcirTranche", 2), "OcirTranchePart2.xlsx");
  EXPECT_EQ(PartFileName("OcirTranche", 13), "OcirTranchePart13.xlsx");
}

class SplitExportTest : public holdra::mongo::testing::EmbeddedConnectionTest<> {
 protected:
  void SetUp() override {
    EmbeddedConnectionTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so this one has to
    // stop by itself before it uses conn_.
    if (HasFatalFailure()) return;
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    // The trailing slash is required because ExportTarget joins folder and name as plain strings.
    // The folder itself is made by the first ReserveExport.
    folder_ = (fs::temp_directory_path() / ("split-" + toolkit::RandomString(8))).string() + "/";
  }
  void TearDown() override {
    EmbeddedConnectionTest::TearDown();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // Rows i = from .. to-1.
  void Insert(int to, int from = 0) {
    // Existing rows are kept, so a test can grow the collection by passing the previous count as
    // from. The ASSERT below ends this helper, not the calling test.
    for (int i = from; i < to; ++i) {
      auto q = conn_->NewQuery();
      q->From("Rows")->Insert();
      ASSERT_FALSE(q->Exec(M{{"data", Value(M{{"i", Value(std::int64_t(i))},
                                             {"name", Value("row" + std::to_string(i))}})}}));
      q->Close();
    }
  }

  M Record(const std::string& file) {
    auto q = conn_->NewQuery();
    auto c = q->From(std::string(kJobCollection))
                 ->Where(holdra::Filter{"filename", "$eq", Value(file)})
                 ->Cursor(M());
    std::vector<M> out;
    if (c.value) (void)holdra::FetchInto(*c.value, out, 0, true);
    q->Close();
    // A job saves its record many times under one jobId, so a count of one also shows that those
    // saves end up in a single record. EXPECT is used because ASSERT cannot return from a function
    // that has a result.
    EXPECT_EQ(out.size(), 1u) << file;
    return out.empty() ? M() : out.front();
  }

  // An export of every row, parts of `per` rows; "split" when the rows do
  // not fit one part, as the routes decide it.
  SplitExport Make(std::int64_t rows, std::int64_t per, bool headerWithoutRows) {
    // The file, and the part folder when split, exist on disk from here on. With per = 3, 3 rows
    // give a single .xlsx and 4 rows a .zip.
    auto t = ReserveExport(folder_, "Test", rows > per, std::chrono::system_clock::now());
    EXPECT_FALSE(t.err) << t.err.Text();
    SplitExport x;
    x.conn = faulty_;
    x.collection = "Rows";
    // The export adds no sort of its own, so the order that the tests compare comes from this
    // stage.
    x.pipeline = List{Value(M{{"$sort", Value(M{{"i", Value(1)}})}})};
    x.target = t.value;
    x.partName = "Test";
    x.total = rows;
    x.rowsPerPart = per;
    // Small enough that short exports save progress too: 7 rows save "Running" at rows 2, 4 and 6
    // before the final "Done".
    x.progressEvery = 2;
    x.header = {"I", "Name"};
    x.headerWithoutRows = headerWithoutRows;
    x.headerStyle = {"Arial Black", 10, false, ""};
    x.dataStyle = {"Arial", 9, false, ""};
    x.row = [](const M& m) {
      return std::vector<std::string>{std::to_string(m.GetInt("i")), m.GetString("name")};
    };
    // jobId is still unset: a test that calls RunSplitExport directly must fill it in, while
    // StartSplitExport draws its own.
    return x;
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::string folder_;
};

// Rows and part layout for sizes around the cut (parts of 3 rows).
TEST_F(SplitExportTest, RowsAreCutIntoPartsAndZipped) {
  struct Case {
    int rows;
    bool headerWithoutRows;
    std::vector<int> parts;  // data rows per workbook
  };
  // A new part is opened when a further row arrives, not when the last one is full. So 6 rows give
  // 3 + 3 without an empty third workbook, and 3 rows stay in one file. The two empty cases differ
  // in whether the sheet gets a header.
  const Case cases[] = {{0, false, {0}}, {0, true, {0}}, {3, false, {3}},
                        {4, false, {3, 1}}, {6, false, {3, 3}}, {7, true, {3, 3, 1}}};
  int inserted = 0;
  for (const Case& c : cases) {
    // Adds just the difference to the previous case (from 4 to 6 rows: rows 4 and 5), so the cases
    // must stay in ascending order of rows.
    Insert(c.rows, inserted);
    inserted = c.rows;
    SplitExport y = Make(c.rows, 3, c.headerWithoutRows);
    y.jobId = toolkit::ObjectId::New();
    JobOutcome r = RunSplitExport(y);
    ASSERT_TRUE(r.done) << r.error;
    EXPECT_EQ(r.rows, c.rows);
    const M rec = Record(y.target.FileName());
    EXPECT_EQ(rec.GetString("status"), "Done");
    EXPECT_EQ(rec.GetInt("rows"), c.rows);

    const M res = ReadExport(y.target.Path());
    std::vector<std::vector<std::string>> all;
    if (!y.target.split) {
      auto rows = SplitRows(res, ".");
      // With headerWithoutRows false the header is written along with the first row, so an empty
      // export then has a sheet with no rows at all.
      const bool header = c.headerWithoutRows || c.rows > 0;
      ASSERT_EQ(rows.size(), std::size_t(c.rows) + (header ? 1 : 0)) << c.rows;
      if (header) {
        EXPECT_EQ(rows[0], (std::vector<std::string>{"I", "Name"}));
      }
      // Each row's fonts are a sorted set over its cells, so a list of one entry means the whole
      // row shares that style. Index 1 is the first data row and exists only when there are rows.
      if (c.rows > 0) {
        const Value fonts = res.Get("books").ToMap().Get(".").ToMap().Get("fonts");
        EXPECT_EQ(toolkit::JsonString(fonts.AsList()->at(0)), "[\"Arial Black/10.0\"]");
        EXPECT_EQ(toolkit::JsonString(fonts.AsList()->at(1)), "[\"Arial/9.0\"]");
      }
      all.assign(rows.begin() + (header ? 1 : 0), rows.end());
    } else {
      const std::string own = y.target.name + "/";
      std::vector<std::string> names;
      for (const Value& e : res.Get("entries").AsList()->items()) {
        names.push_back(toolkit::ToString(e.AsList()->items()[0]));
        // The second item is the script's deflated flag: a part that is merely stored in the
        // archive fails here.
        EXPECT_TRUE(*e.AsList()->items()[1].AsBool());
      }
      std::vector<std::string> want;
      for (std::size_t p = 1; p <= c.parts.size(); ++p) want.push_back(own + PartFileName("Test", p));
      // The archive's own entry order is compared, and it is expected to be by name. "Test.xlsx"
      // comes before "TestPart2.xlsx" since "." sorts before "P".
      std::sort(want.begin(), want.end());
      EXPECT_EQ(names, want);
      for (std::size_t p = 1; p <= c.parts.size(); ++p) {
        auto rows = SplitRows(res, own + PartFileName("Test", p));
        // Every part repeats the header, hence the + 1: parts of 3, 3 and 1 rows read back as 4, 4
        // and 2. The header is skipped when the rows are joined.
        ASSERT_EQ(rows.size(), std::size_t(c.parts[p - 1]) + 1) << p;
        all.insert(all.end(), rows.begin() + 1, rows.end());
      }
    }
    // One ordered cursor: the rows in order, each once.
    ASSERT_EQ(all.size(), std::size_t(c.rows));
    for (int i = 0; i < c.rows; ++i) {
      EXPECT_EQ(all[i], (std::vector<std::string>{std::to_string(i), "row" + std::to_string(i)}));
    }
  }
}

TEST_F(SplitExportTest, FailuresKeepRunningWithTheirErrorAndLeaveNoFiles) {
  Insert(7);
  faulty_->FailFetchAfter("Rows", 4);
  // 7 rows in parts of 3 make a split target, so both the reserved archive and the part folder
  // have to disappear.
  SplitExport x = Make(7, 3, true);
  x.jobId = toolkit::ObjectId::New();
  JobOutcome r = RunSplitExport(x);
  EXPECT_FALSE(r.done);
  M rec = Record(x.target.FileName());
  EXPECT_EQ(rec.GetString("status"), "Running");
  EXPECT_NE(rec.GetString("error").find(testsupport::kInjectedFetch), std::string::npos);
  EXPECT_FALSE(fs::exists(x.target.Path()));
  EXPECT_FALSE(fs::exists(x.target.PartFolder()));

  faulty_->Clear();
  faulty_->NoCursor("Rows");
  SplitExport y = Make(2, 3, true);
  y.jobId = toolkit::ObjectId::New();
  EXPECT_FALSE(RunSplitExport(y).done);
  rec = Record(y.target.FileName());
  EXPECT_EQ(rec.GetString("status"), "Running");
  // A prefix test, because the cursor's own error text may follow the fixed message. This failure
  // comes before any workbook is opened.
  EXPECT_EQ(rec.GetString("error").rfind("109. Cursor Not initialized..", 0), 0u);
  EXPECT_FALSE(fs::exists(y.target.Path()));

  // A part that cannot take its name (a folder holds it) fails the job,
  // whether it is the first, closed while the next one is written, or the
  // last, closed at the end.
  faulty_->Clear();
  for (const std::int64_t blocked : {1, 2, 3}) {
    SplitExport z = Make(7, 3, true);
    z.jobId = toolkit::ObjectId::New();
    const std::string name = PartFileName("Test", blocked);
    // A regular file cannot be renamed over a directory, so placing this part fails. Part 1's
    // failure surfaces when row 7 makes part 2 be handed over, part 2's when the last part is
    // handed over in Close, and part 3's in the final wait there.
    fs::create_directories(z.target.PartFolder() + "/" + name + "/in-the-way");
    const JobOutcome zr = RunSplitExport(z);
    EXPECT_FALSE(zr.done) << blocked;
    EXPECT_EQ(zr.error.rfind("Gagal Save cannot place ", 0), 0u) << zr.error;
    EXPECT_NE(zr.error.find(name), std::string::npos) << zr.error;
    rec = Record(z.target.FileName());
    EXPECT_EQ(rec.GetString("status"), "Running") << blocked;
    EXPECT_EQ(rec.GetString("error"), zr.error);
    EXPECT_FALSE(fs::exists(z.target.Path())) << blocked;
    EXPECT_FALSE(fs::exists(z.target.PartFolder())) << blocked;
  }
}

// A job asked to stop ends "interrupted" and leaves no files, also while
// the rows read ahead of the writer fill their room.
TEST_F(SplitExportTest, AStoppedJobEndsInterruptedWithoutFiles) {
  // More rows than the 1024 that RowFeed reads ahead, so the reader can be waiting for room when
  // it is stopped and must be woken for the join to return. Sizes 3 and 2000 cover a split and a
  // single target.
  Insert(1500);
  std::stop_source stop;
  // Requested before the run, so the writing loop ends at its first check and the row count stays
  // 0, although the cursor and the first workbook were already opened.
  stop.request_stop();
  for (const std::int64_t per : {3, 2000}) {
    SplitExport x = Make(1500, per, true);
    x.jobId = toolkit::ObjectId::New();
    const JobOutcome r = RunSplitExport(x, stop.get_token());
    EXPECT_FALSE(r.done) << per;
    EXPECT_EQ(r.error, "interrupted");
    EXPECT_EQ(r.rows, 0);
    const M rec = Record(x.target.FileName());
    EXPECT_EQ(rec.GetString("status"), "Running");
    EXPECT_EQ(rec.GetString("error"), "interrupted");
    EXPECT_FALSE(fs::exists(x.target.Path())) << per;
    EXPECT_FALSE(fs::exists(x.target.PartFolder())) << per;
  }
}

TEST_F(SplitExportTest, StartSavesTheRecordBeforeTheJobRuns) {
  Insert(5);
  ExportRunner runner(1);
  SplitExport x = Make(5, 3, true);
  const std::string name = x.target.FileName();
  ASSERT_FALSE(StartSplitExport(x, runner));
  // The record exists at once (no gap for a poll).
  EXPECT_FALSE(Record(name).empty());
  // The outcome is read after the drain. The in-use mark goes in the queued task itself, after
  // RunSplitExport has returned, which is why ExportInUse is false below.
  runner.Drain();
  const M rec = Record(name);
  EXPECT_EQ(rec.GetString("status"), "Done");
  EXPECT_EQ(rec.GetInt("total"), 5);
  EXPECT_FALSE(ExportInUse(folder_ + name));
  runner.Stop();
  // A stopped runner takes no job, so StartSplitExport returns an error and removes the file that
  // Make reserved.
  SplitExport late = Make(5, 3, true);
  EXPECT_TRUE(StartSplitExport(late, runner));
  EXPECT_FALSE(fs::exists(late.target.Path()));
}

// The page asks for the file as soon as it has its name: while the job
// waits in the queue the file is already its owner's (told to wait, not
// refused), and no one else's.
TEST_F(SplitExportTest, AQueuedExportIsItsOwnersBeforeItRuns) {
  Insert(3);
  ExportRunner busy(1);
  std::atomic<bool> release{false};
  // Holds the only worker, so the export below stays queued while ownership is checked.
  // RunSplitExport records the owner again when it starts, so a check after that could not show
  // that StartSplitExport had done so.
  busy.SubmitTask("block", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return JobOutcome{};
  });
  SplitExport x = Make(3, 3, true);
  x.owner = "maker";
  const std::string path = x.target.Path();
  ASSERT_FALSE(StartSplitExport(x, busy));
  EXPECT_TRUE(edition::IsMadeBy(path, "maker", std::chrono::hours(1)));
  EXPECT_FALSE(edition::IsMadeBy(path, "someone else", std::chrono::hours(1)));
  // Must come before Drain, which would otherwise wait on a task that never ends.
  release = true;
  busy.Drain();
  EXPECT_TRUE(edition::IsMadeBy(path, "maker", std::chrono::hours(1)));
}

TEST_F(SplitExportTest, NamesAreExclusiveAndUnguessable) {
  // One time for all the names, so their stamps are equal and the hex digits alone keep them
  // apart.
  const auto now = std::chrono::system_clock::now();
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto t = ReserveExport(folder_, "OcirTranche", i % 2 == 0, now);
    ASSERT_FALSE(t.err);
    EXPECT_TRUE(std::regex_match(t.value.FileName(),
                                 std::regex("OcirTranche[0-9]{14}_[0-9a-f]{16}\\.(xlsx|zip)")));
    EXPECT_TRUE(fs::exists(t.value.Path()));
    if (t.value.split) {
      EXPECT_TRUE(fs::is_directory(t.value.PartFolder()));
    }
    names.insert(t.value.name);
  }
  EXPECT_EQ(names.size(), 20u);
}

TEST_F(SplitExportTest, WipeRemovesOnlyOldUnusedExportsOfThePrefix) {
  fs::create_directories(folder_);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  auto make = [&](const std::string& name, bool aged) {
    std::ofstream(folder_ + name) << "x";
    if (aged) fs::last_write_time(folder_ + name, old);
  };
  make("OcirTranche20200101000000_aaaa.xlsx", true);   // old: goes
  make("OcirTranche20200101000001_bbbb.xlsx", false);  // young: stays
  make("Other20200101000000_cccc.xlsx", true);         // another report: stays
  fs::create_directories(folder_ + "OcirTranche20200101000002_dddd");
  make("OcirTranche20200101000002_dddd/OcirTranche.xlsx", true);
  // Set after the file inside was made, because creating an entry renews the folder's modification
  // time. The wipe looks at the time of the folder, not of its contents.
  fs::last_write_time(folder_ + "OcirTranche20200101000002_dddd", old);  // old folder: goes
  // Old but in use by a queued export: stays.
  auto t = ReserveExport(folder_, "OcirTranche", false, std::chrono::system_clock::now());
  fs::last_write_time(t.value.Path(), old);
  Insert(1);
  SplitExport x = Make(1, 3, true);
  // Make reserved a "Test" file of its own; it is removed because the target is replaced by the
  // aged one, and it would otherwise show up in the listing below.
  fs::remove(x.target.Path());
  x.target = t.value;
  // The export waits in the queue behind a job that holds the only worker.
  ExportRunner busy(1);
  std::atomic<bool> release{false};
  busy.SubmitTask("block", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return JobOutcome{};
  });
  ASSERT_FALSE(StartSplitExport(x, busy));
  EXPECT_TRUE(ExportInUse(t.value.Path()));

  // The old file and the old folder: a folder counts once, whatever it holds. The queued export's
  // file is as old as they are and stays because StartSplitExport marked its path as in use.
  EXPECT_EQ(WipeOldExports(folder_, "OcirTranche", std::chrono::hours(1)), 2);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"OcirTranche20200101000001_bbbb.xlsx",
                                         "Other20200101000000_cccc.xlsx", t.value.FileName()}));
  release = true;
  busy.Drain();
}

TEST_F(SplitExportTest, JobsLeftRunningAreMarkedInterruptedAtStart) {
  const struct {
    const char* file;
    const char* status;
    const char* error;
    const char* want;
  } cases[] = {{"cut.xlsx", "Running", "", "interrupted"},
               {"failed.xlsx", "Running", "Gagal Save disk full", "Gagal Save disk full"},
               {"done.xlsx", "Done", "", ""}};
  for (const auto& c : cases) {
    auto q = conn_->NewQuery();
    q->From(std::string(kJobCollection))->Insert();
    ASSERT_FALSE(q->Exec(M{{"data", Value(JobRecord(toolkit::ObjectId::New(), c.status, c.file,
                                                    c.error, 3, 9))}}));
    q->Close();
  }
  auto marked = MarkInterruptedJobs(*conn_);
  ASSERT_FALSE(marked.err) << marked.err.Text();
  // Only the "Running" record without an error is marked. One that already says why it failed
  // keeps its text, and status and rows stay as they were in all three.
  EXPECT_EQ(marked.value, 1);
  for (const auto& c : cases) {
    const M rec = Record(c.file);
    EXPECT_EQ(rec.GetString("status"), c.status) << c.file;
    EXPECT_EQ(rec.GetString("error"), c.want) << c.file;
    EXPECT_EQ(rec.GetInt("rows"), 3) << c.file;
  }
}

}  // namespace
}  // namespace edition::engines
