// Benchmark of the split Excel export: generated raw service records in the
// embedded database, exported as the raw tranche page does (26 text
// columns, workbooks of 50,000 rows, zipped when more), against a plain
// cursor read of the same rows in the same run.
//
//   export_bench [rows] [folder]
//
// rows: raw records (default 100000; run it with 1000000 too). folder
// (default: a new temporary folder, removed at the end) receives the
// extract, the database and the export. Printed, from one run:
//   1. read: one cursor over the records, every document fetched (baseline);
//   2. export: the whole export through the engine, rows per second;
//   3. the ratio export / read, and for each step the resident memory at its
//      start (the embedded database holds the collection in this process),
//      its peak, and what the step added (that should not grow with the
//      row count).
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "demo_rows.h"
#include "measure.h"
#include "docstore/docstore.h"
#include "edition/analysis/tranche.h"
#include "edition/engines/splitexport.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/query.h"
#include "toolkit/convert.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace eng = edition::engines;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

using bench::PeakMiB;
using bench::ResetPeak;
using bench::ResidentMiB;

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  bool removeFolder = false;
  const std::string folder = bench::WorkFolder(argc > 2 ? argv[2] : nullptr, "export-bench", removeFolder);
  if (folder.empty()) return 1;
  auto conn = bench::GenerateDemoRows(folder, rows);
  if (conn.err) {
    std::fprintf(stderr, "generate and open: %s\n", conn.err.Text().c_str());
    return 1;
  }
  // Load the DV rows as stored text fields, numbers where the export reads them.
  const auto t0 = Clock::now();
  std::int64_t loaded = 0;
  if (toolkit::Error e = bench::LoadDemoRows(*conn.value, folder, false, loaded)) {
    std::fprintf(stderr, "load: %s\n", e.Text().c_str());
    return 1;
  }
  std::printf("loaded %lld raw records in %.1f s (peak %ld MiB)\n", (long long)loaded, Seconds(t0),
              PeakMiB());

  const List pipeline{Value(M{{"$match", Value(M::Make())}})};
  // 1. the plain read. The embedded database keeps the collection decoded in
  // this process, so the resident memory at each step's start grows with the
  // rows; what the step itself adds is its peak less that start.
  ResetPeak();
  const long readBase = ResidentMiB();
  const auto t1 = Clock::now();
  std::int64_t read = 0;
  {
    auto q = conn.value->NewQuery();
    q->Command("pipe", Value(pipeline))->From("RawOCIRTranche");
    auto c = q->Cursor(M());
    if (c.value) {
      for (;;) {
        Value doc{M::Make()};
        if (c.value->Fetch(doc, 1, false)) break;
        ++read;
      }
      c.value->Close();
    }
    q->Close();
  }
  const double readSecs = Seconds(t1);
  const long readPeak = PeakMiB();
  std::printf("read:   %lld rows in %.2f s, %.0f rows/s (resident at start %ld MiB, peak %ld MiB, +%ld MiB)\n",
              (long long)read, readSecs, read / readSecs, readBase, readPeak, readPeak - readBase);

  // 2. the export through the engine.
  const std::string exports = folder + "/exports/";
  auto target = eng::ReserveExport(exports, "OcirTranche", loaded > eng::kRowsPerPart,
                                   std::chrono::system_clock::now());
  if (target.err) {
    std::fprintf(stderr, "reserve: %s\n", target.err.Text().c_str());
    return 1;
  }
  eng::SplitExport x;
  x.conn = conn.value;
  x.collection = "RawOCIRTranche";
  x.pipeline = pipeline;
  x.target = target.value;
  x.partName = "OcirTranche";
  x.total = loaded;
  x.header = edition::analysis::tranche::TrancheHeader();
  x.headerWithoutRows = false;
  x.headerStyle = office::XlsxStyle{"Arial Black", 10, false, ""};
  x.dataStyle = office::XlsxStyle{"Arial", 9, false, ""};
  x.row = [](const M& doc) { return edition::analysis::tranche::TrancheCells(doc); };
  x.jobId = toolkit::ObjectId::New();
  ResetPeak();
  const long exportBase = ResidentMiB();
  const auto t2 = Clock::now();
  eng::JobOutcome r = eng::RunSplitExport(x);
  const double exportSecs = Seconds(t2);
  if (!r.done) {
    std::fprintf(stderr, "export: %s\n", r.error.c_str());
    return 1;
  }
  const long exportPeak = PeakMiB();
  std::printf("export: %lld rows in %.2f s, %.0f rows/s, %lld part(s), %s (resident at start %ld MiB, "
              "peak %ld MiB, +%ld MiB)\n",
              (long long)r.rows, exportSecs, r.rows / exportSecs, (long long)eng::PartCount(r.rows),
              x.target.FileName().c_str(), exportBase, exportPeak, exportPeak - exportBase);
  std::printf("ratio export/read: %.2f\n", exportSecs / readSecs);
  conn.value->Close();
  if (removeFolder) std::filesystem::remove_all(folder);
  return 0;
}
