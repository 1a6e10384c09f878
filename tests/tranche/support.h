// Shared pieces of the raw tranche and dataset browser suites: the route
// fixture with both controllers, polling and export read-back.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/controllers/ocirtranche.h"
#include "live/controllers/ocirtranchev2.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace tranchetest {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

// Every workbook of an export (an .xlsx, or each workbook entry of a .zip)
// as openpyxl reads it: {"entries": [[name, deflated]], "books": {name:
// {"rows": [[cell texts]], "fonts": [[row's distinct "font/size"]], "types": [...]}}}.
inline M ReadExport(const std::string& path) {
  // The JSON result and the log sit beside the export under its full name plus a suffix, so
  // reading "a.xlsx" makes "a.xlsx.json" and "a.xlsx.log"; both are removed before the return.
  const std::string out = path + ".json";
  // With -c, Python's argv[0] is "-c", so argv[1] is the export and argv[2] the JSON file. An
  // entry ending in a backslash is listed under "entries" but never opened as a workbook.
  const std::string script = R"PY(
import io, json, sys, zipfile
from openpyxl import load_workbook
# The sheet's rows of cells (None or an empty cell where it has none), read in
# openpyxl's read-only mode, which takes about half the time of its full mode
# on a large sheet, and laid out as the full mode lays them out: from the
# first row to the last that holds a cell, every row as wide as the widest,
# whatever size the sheet itself states.
def cells(ws):
    ws.reset_dimensions()
    rows = [list(r) for r in ws.iter_rows()]
    while rows and not rows[-1]:
        rows.pop()
    width = max((len(r) for r in rows), default=0)
    return [r + [None] * (width - len(r)) for r in rows]
def book(data):
    ws = load_workbook(io.BytesIO(data), read_only=True)['Sheet1']
    rows, fonts, types = [], [], set()
    for r in cells(ws):
        filled = [c for c in r if c is not None and c.value is not None]
        rows.append(['' if c is None or c.value is None else str(c.value) for c in r])
        fonts.append(sorted({'%s/%s' % (c.font.name, c.font.sz) for c in filled}))
        types.update(c.data_type for c in filled)
    return {'rows': rows, 'fonts': fonts, 'types': sorted(types)}
p = sys.argv[1]
res = {'entries': [], 'books': {}}
if p.endswith('.zip'):
    with zipfile.ZipFile(p) as z:
        names, datas = [], []
        for i in z.infolist():
            res['entries'].append([i.filename, i.compress_type == zipfile.ZIP_DEFLATED])
            if not i.filename.endswith('\\'):
                names.append(i.filename)
                datas.append(z.read(i))
    # A large export's parts are read side by side (openpyxl takes seconds per 50,000 rows).
    if len(datas) > 1:
        from concurrent.futures import ProcessPoolExecutor
        with ProcessPoolExecutor(max_workers=min(3, len(datas))) as ex:
            books = list(ex.map(book, datas))
    else:
        books = [book(d) for d in datas]
    res['books'] = dict(zip(names, books))
else:
    res['books']['.'] = book(open(p, 'rb').read())
json.dump(res, open(sys.argv[2], 'w'))
)PY";
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", script, path, out}, path + ".log");
  int status = 0;
  // Waiting for the exit means the JSON is fully written before it is read. The guard matters
  // because waitpid takes -1 as "any child" and 0 as "any child of this process group".
  if (pid > 0) ::waitpid(pid, &status, 0);
  Value v;
  (void)toolkit::Unjson(testsupport::ReadAll(out), v);
  // The error_code overloads do not throw when a script that failed early left no file to remove.
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(path + ".log", ec);
  return v.ToMap();
}

// The book is "." for a plain .xlsx and the full entry name for a .zip. Row 0 is the header; a
// missing book and a sheet without rows both give an empty result.
inline std::vector<std::vector<std::string>> BookRows(const M& res, const std::string& book) {
  std::vector<std::vector<std::string>> out;
  const Value rows = res.Get("books").ToMap().Get(book).ToMap().Get("rows");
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

// Answers JSON text to compare whole, such as ["Arial/9.0"]; blank cells add no font, and a row
// past the end gives "".
inline std::string Fonts(const M& res, const std::string& book, std::size_t row) {
  const Value f = res.Get("books").ToMap().Get(book).ToMap().Get("fonts");
  const List* l = f.AsList();
  return l && row < l->size() ? toolkit::JsonString(l->at(row)) : "";
}

class BrowserTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    // StoreTest's set-up is called directly, not RouteTest's, because the routes are started below
    // over the fault-injecting connection.
    StoreTest::SetUp();
    profile_.DefaultAdminLogin = "chief";
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartRoutes(faulty_);
    // The random suffix keeps test processes running at the same time out of each other's exports.
    appDir_ = (fs::temp_directory_path() / ("tranche-" + toolkit::RandomString(8))).string();
    fs::create_directories(appDir_);
    base_->Path = appDir_;
    tranche_ = std::make_shared<live::OcirTrancheController>(base_);
    // A fatal assertion inside Register only leaves Register; this wrapper ends the set-up as
    // well.
    ASSERT_NO_FATAL_FAILURE(Register(tranche_));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirTrancheV2Controller>(base_)));
    MakeUser("pat", "pw-pat");
    user_ = Session("pat", "pw-pat");
  }
  void TearDown() override {
    // The server and its base are let go before the folder that exports are written to is deleted.
    server_.reset();
    base_.reset();
    std::error_code ec;
    fs::remove_all(appDir_, ec);
    RouteTest::TearDown();
  }

  Value Json(const std::string& route, const std::string& body) {
    Answer a = Call(route, body);
    EXPECT_EQ(a.status, 200) << route << " " << a.body;
    return a.json;
  }
  // Polls a job until "Done" or an error; the last answer.
  M Poll(const std::string& name) {
    M last;
    // 2400 rounds of 50 ms give a job at least two minutes. On running out, the last answer is
    // returned as it is, so the caller must check its status.
    for (int i = 0; i < 2400; ++i) {
      last = Json("ocirtranchev2/getjobstatus", R"({"Jobid":")" + name + R"("})").ToMap();
      // A failed job stays "Running" and only gains an error text, so waiting for "Done" alone
      // would use up every round.
      if (last.GetString("status") == "Done" || !last.GetString("error").empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  }
  // Starts an export, waits for it; the file's path (empty on failure).
  std::string Export(const std::string& route, const std::string& body, const std::string& sub) {
    M start = Json(route, body).ToMap();
    const Value ok = start.Get("Success");
    EXPECT_TRUE(ok.AsBool() && *ok.AsBool()) << route << " " << toolkit::JsonString(Value(start));
    // The start's "msg" serves twice: as the job id to poll and as the file name under the temp
    // folder.
    const std::string name = start.GetString("msg");
    M poll = Poll(name);
    EXPECT_EQ(poll.GetString("status"), "Done") << toolkit::JsonString(Value(poll));
    return appDir_ + "/live/assets/temp/" + sub + "/" + name;
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::shared_ptr<live::OcirTrancheController> tranche_;
  std::string appDir_;
};

}  // namespace tranchetest
