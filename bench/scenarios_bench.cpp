// The scenario workbook's pass over the last run's collection, in-process on
// the embedded database, over N generated records: the documents read one at
// a time, split into the twelve sheets (one key set per sheet) and written
// into a constant-memory workbook; against a plain read of the same documents
// in the same run, with the peak memory after each.
//
//   scenarios_bench [records, default 100000]
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "measure.h"
#include "demogen/demogen.h"
#include "docstore/docstore.h"
#include "edition/analysis/scenarios.h"
#include "live/run/testload.h"
#include "office/xlsx.h"

namespace fs = std::filesystem;
using toolkit::M;

namespace {

using bench::Clock;
using bench::PeakKb;

constexpr const char* kDb = "ocir";
constexpr const char* kColl = "ScenariosExcel";

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the run uses 100000 records; atoll gives 0 for text that is not a number, so
  // such an argument asks for 0 records.
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  // mkdtemp replaces the six X's in place, so it needs a writable string; the resulting directory
  // holds both the database and the workbook.
  std::string tmpl = (fs::temp_directory_path() / "scenarios-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string work = tmpl;
  docstore::DialInfo info;
  info.host = "embedded:" + work;
  info.database = kDb;
  auto dialled = docstore::Dial(info);
  if (dialled.err) {
    std::fprintf(stderr, "database: %s\n", dialled.err.Text().c_str());
    return 1;
  }
  docstore::Session& s = *dialled.value;

  demogen::Options o;
  o.rows = rows;
  // The seed is constant, so runs with the same record count give the generator the same options.
  o.seed = 7;
  std::vector<demogen::File> files;
  if (toolkit::Error e = demogen::Generate(o, files)) {
    std::fprintf(stderr, "demogen: %s\n", e.Text().c_str());
    return 1;
  }
  std::int64_t stored = 0;
  for (const demogen::File& f : files) {
    // Files of other kinds are generated but not loaded, so the stored count comes from the rows
    // actually inserted, not from the requested number.
    if (f.kind != demogen::Kind::DV) continue;
    std::vector<M> docs = live::run::testing::Rows(f, o.delimiter);
    // Inserts go in slices of at most 2000: 4500 documents make 0-2000, 2000-4000 and 4000-4500,
    // with std::min capping the last one.
    for (std::size_t from = 0; from < docs.size(); from += 2000) {
      std::vector<M> batch(docs.begin() + std::ptrdiff_t(from),
                           docs.begin() + std::ptrdiff_t(std::min(docs.size(), from + 2000)));
      if (toolkit::Error e = s.InsertMany(kDb, kColl, batch)) {
        std::fprintf(stderr, "insert: %s\n", e.Text().c_str());
        return 1;
      }
    }
    stored += std::int64_t(docs.size());
  }
  // Read before either timed pass, so later peaks can be set against what generating and loading
  // already took.
  const long loadedKb = PeakKb();

  // Baseline: every document read once.
  auto t = Clock::now();
  {
    // An empty $match selects every document. The workbook pass runs the same pipeline, so the gap
    // between the two times is the splitting and writing.
    auto c = s.Aggregate(kDb, kColl, toolkit::List{M{{"$match", M::Make()}}}, true);
    if (c.err) return 1;
    M row;
    while (c.value->Next(row)) {
    }
    c.value->Close();
  }
  const double read = Seconds(t);
  const long readKb = PeakKb();

  // The workbook pass.
  t = Clock::now();
  std::int64_t written = 0;
  {
    office::XlsxOptions opt;
    opt.constantMemory = true;
    auto wb = office::XlsxWorkbook::Open(work + "/bench.xlsx", opt);
    if (wb.err) return 1;
    const auto& sheets = edition::analysis::ScenarioSheets();
    std::vector<int> ids;
    // Ids are kept in ScenarioSheets() order because the splitter's output is matched to them by
    // index below.
    for (const auto& sh : sheets) ids.push_back(wb.value->AddSheet(std::string(sh.name)).value);
    edition::analysis::SheetSplitter split;
    auto c = s.Aggregate(kDb, kColl, toolkit::List{M{{"$match", M::Make()}}}, true);
    if (c.err) return 1;
    M row;
    while (c.value->Next(row)) {
      const auto out = split.Add(row);
      for (std::size_t i = 0; i < out.size(); ++i) {
        // An empty entry means this document adds no row to that sheet; one document can fill
        // several sheets, so the rows written may outnumber the documents.
        if (out[i].empty()) continue;
        std::vector<office::XlsxValue> cells;
        for (const std::string& v : out[i]) {
          // A blank value still takes a cell, which keeps the values after it in their own
          // columns.
          if (v.empty()) cells.emplace_back(std::monostate());
          else cells.emplace_back(v);
        }
        (void)wb.value->WriteRow(ids[i], cells);
        ++written;
      }
    }
    c.value->Close();
    // Closing falls inside the timed span, and comes before the file's size is read for the
    // report.
    if (toolkit::Error e = wb.value->Close()) {
      std::fprintf(stderr, "workbook: %s\n", e.Text().c_str());
      return 1;
    }
  }
  const double book = Seconds(t);
  const long bookKb = PeakKb();
  std::printf("scenario workbook over %lld documents: %lld sheet rows, %.3f s (plain read %.3f s, ratio %.2f)\n",
              static_cast<long long>(stored), static_cast<long long>(written), book, read,
              read > 0 ? book / read : 0.0);
  std::printf("peak memory: after load %ld KiB, after read %ld KiB, after workbook %ld KiB; file %lld bytes\n",
              loadedKb, readKb, bookKb, static_cast<long long>(fs::file_size(work + "/bench.xlsx")));
  // The error_code overload reports failure without throwing, so a failed cleanup leaves the exit
  // status at 0.
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
