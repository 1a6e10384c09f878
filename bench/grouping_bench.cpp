// The embedded engine's wide groupings over generated raw records (the demo
// data's service rows), each timed against one plain read of every record in
// the same run: the tranche grid's counting pass (a count and 26 distinct
// counts in one $group), the drill-down modals' 12-field $group with its rows
// read as maps, and the same grouping over the active records only. Prints
// the best of the repeats (time passed and CPU time of all threads), the
// ratios to the read and the peak memory.
// Run: grouping_bench [rows, default 100000] [repeats, default 3] [folder] [only]
// (only: run just the pipelines whose name holds this text)
// Built with the project, never run as a test.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "demo_rows.h"
#include "measure.h"
#include "docstore/docstore.h"
#include "edition/analysis/breakdown.h"
#include "edition/analysis/tranche.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/query.h"

namespace {

using bench::Clock;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace t = edition::analysis::tranche;

using bench::CpuSeconds;
using bench::PeakMiB;

// Runs a pipeline over the raw records, reading every result as a map;
// returns the results read (-1 on failure) and adds their fields to `fields`
// (so that the reads are not optimised away).
std::int64_t RunPipe(holdra::IConnection& conn, const List& pipeline, std::size_t& fields) {
  auto q = conn.NewQuery();
  q->Command("pipe", Value(pipeline))->From("RawOCIRTranche");
  auto c = q->Cursor(M());
  if (c.err || !c.value) {
    std::fprintf(stderr, "cursor: %s\n", c.err.Text().c_str());
    q->Close();
    return -1;
  }
  std::int64_t n = 0;
  for (;;) {
    Value doc{M::Make()};
    if (c.value->Fetch(doc, 1, false)) break;
    if (const M* m = doc.AsMap()) fields += m->size();
    ++n;
  }
  c.value->Close();
  q->Close();
  return n;
}

// The pipeline with the _id of its $group (a constant) made the number k.
List FreshAsk(const List& pipeline, int k) {
  List out = List::Make();
  for (const Value& st : pipeline.items()) {
    const M* m = st.AsMap();
    if (m && m->size() == 1 && m->entries().front().first == "$group") {
      M group = m->entries().front().second.ToMap();
      group.Set("_id", Value(std::int64_t{k}));
      out.push_back(Value(M{{"$group", Value(group)}}));
    } else {
      out.push_back(st);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  bool removeFolder = false;
  const std::string folder = bench::WorkFolder(argc > 3 ? argv[3] : nullptr, "grouping-bench", removeFolder);
  if (folder.empty()) return 1;
  auto conn = bench::GenerateDemoRows(folder, rows);
  if (conn.err) {
    std::fprintf(stderr, "generate and open: %s\n", conn.err.Text().c_str());
    return 1;
  }
  // The service rows as the import stores them: every field, "NULL" too.
  std::int64_t loaded = 0;
  if (toolkit::Error e = bench::LoadDemoRows(*conn.value, folder, true, loaded)) {
    std::fprintf(stderr, "load: %s\n", e.Text().c_str());
    return 1;
  }

  M modalId = M::Make();
  for (const std::string& f : edition::analysis::ModalProcessGroup()) modalId.Set(f, Value("$" + f));
  const M active = t::AllOf(t::ActiveOutsidePlaceholders());
  struct Case {
    const char* name;
    List pipeline;
    // Each repeat a first ask: the grouping's constant _id (projected away)
    // differs from repeat to repeat, so that no answer kept before serves.
    bool fresh = false;
  };
  const std::vector<Case> cases = {
      {"plain read", List{Value(M{{"$match", Value(M::Make())}})}},
      {"tranche counting pass (26 distinct counts)", t::OnePassCounts(active), true},
      {"tranche counting pass, every record", t::OnePassCounts(M::Make()), true},
      {"modal 12-field $group, all", List{Value(M{{"$group", Value(M{{"_id", Value(modalId)}})}})}},
      {"modal 12-field $group, active",
       List{Value(M{{"$match", Value(active)}}), Value(M{{"$group", Value(M{{"_id", Value(modalId)}})}})}},
  };
  std::printf("raw records %lld\n%-46s %9s %9s %9s %9s %9s %10s\n", (long long)loaded, "pipeline",
              "best s", "x read", "best cpu", "x read", "results", "peak MiB");
  double base = 0, baseCpu = 0;
  std::size_t fields = 0;
  const std::string only = argc > 4 ? argv[4] : "";
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    double best = 1e30, bestCpu = 1e30;
    std::int64_t n = 0;
    for (int k = 0; k < repeats; ++k) {
      const auto t0 = Clock::now();
      const double c0 = CpuSeconds();
      n = RunPipe(*conn.value, c.fresh ? FreshAsk(c.pipeline, k) : c.pipeline, fields);
      bestCpu = std::min(bestCpu, CpuSeconds() - c0);
      best = std::min(best, bench::Seconds(Clock::now() - t0));
      if (n < 0) return 1;
    }
    if (base == 0) base = best;
    if (baseCpu == 0) baseCpu = bestCpu;
    std::printf("%-46s %9.3f %9.2f %9.3f %9.2f %9lld %10ld\n", c.name, best, best / base, bestCpu,
                bestCpu / baseCpu, (long long)n, PeakMiB());
  }
  std::printf("(fields read: %zu)\n", fields);
  conn.value->Close();
  if (removeFolder) std::filesystem::remove_all(folder);
  return 0;
}
