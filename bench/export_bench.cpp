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

#include "demogen/demogen.h"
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

// A line of /proc/self/status ("VmHWM:", "VmRSS:") in MiB.
long StatusMiB(const char* want) {
  std::ifstream st("/proc/self/status");
  std::string key;
  long kib = 0;
  while (st >> key) {
    if (key == want) {
      st >> kib;
      break;
    }
  }
  return kib / 1024;
}
// The peak resident memory since the last ResetPeak (VmHWM), in MiB.
long PeakMiB() { return StatusMiB("VmHWM:"); }
// The resident memory now, in MiB.
long ResidentMiB() { return StatusMiB("VmRSS:"); }
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

toolkit::Outcome<std::shared_ptr<holdra::IConnection>> Open(const std::string& folder) {
  auto ci = std::make_shared<holdra::ConnectionInfo>();
  ci->Host = "embedded:" + folder;
  ci->Database = "ocir";
  auto made = holdra::NewConnection("mongo", ci);
  if (made.err) return made;
  if (toolkit::Error e = made.value->Connect()) return {nullptr, e};
  return made;
}

std::vector<std::string> Split(const std::string& line, char d) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = line.find(d, from);
    out.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  std::string folder;
  bool removeFolder = false;
  if (argc > 2) {
    folder = argv[2];
    std::filesystem::create_directories(folder);
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "export-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::fprintf(stderr, "cannot make a temporary folder\n");
      return 1;
    }
    folder = tmpl;
    removeFolder = true;
  }

  demogen::Options o;
  o.rows = rows;
  o.seed = 42;
  std::vector<demogen::Written> written;
  if (toolkit::Error e = demogen::GenerateToDir(o, folder + "/extracts", written)) {
    std::fprintf(stderr, "generate: %s\n", e.Text().c_str());
    return 1;
  }
  auto conn = Open(folder + "/db");
  if (conn.err) {
    std::fprintf(stderr, "open: %s\n", conn.err.Text().c_str());
    return 1;
  }
  // Load the DV rows as stored text fields, numbers where the export reads them.
  const std::vector<std::string>& cols = demogen::Columns(demogen::Kind::DV);
  std::ifstream in(folder + "/extracts/" + demogen::FileName(demogen::Kind::DV));
  std::string line;
  std::getline(in, line);  // header
  std::vector<M> batch;
  std::int64_t loaded = 0;
  // One bulk insert (one commit) per batch of records; a failed one stops the run.
  toolkit::Error loadErr;
  auto flush = [&] {
    if (batch.empty() || loadErr) return;
    List docs = List::Make();
    for (const M& d : batch) docs.push_back(Value(d));
    auto q = conn.value->NewQuery();
    q->From("RawOCIRTranche")->Insert();
    loadErr = q->Exec(M{{"data", Value(docs)}});
    q->Close();
    loaded += std::int64_t(batch.size());
    batch.clear();
  };
  const auto t0 = Clock::now();
  while (std::getline(in, line)) {
    std::vector<std::string> f = Split(line, '|');
    M d = M::Make();
    for (std::size_t i = 0; i < cols.size() && i < f.size(); ++i) {
      if (f[i] == demogen::kNull) continue;
      if (cols[i] == "servicefte") {
        d.Set(cols[i], Value(std::strtod(f[i].c_str(), nullptr)));
      } else {
        d.Set(cols[i], Value(f[i]));
      }
    }
    batch.push_back(d);
    if (batch.size() >= 2000) flush();
  }
  flush();
  if (loadErr) {
    std::fprintf(stderr, "load: %s\n", loadErr.Text().c_str());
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
