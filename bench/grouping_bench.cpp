// The embedded engine's wide groupings over generated raw records (the demo
// data's service rows), each timed against one plain read of every record in
// the same run: the tranche grid's counting pass (a count and 26 distinct
// counts in one $group), the drill-down modals' 12-field $group with its rows
// read as maps, and the same grouping over the active records only. Prints
// the best of the repeats, the ratio to the read and the peak memory.
// Run: grouping_bench [rows, default 100000] [repeats, default 3] [folder]
// Built with the project, never run as a test.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demogen/demogen.h"
#include "docstore/docstore.h"
#include "edition/analysis/breakdown.h"
#include "edition/analysis/tranche.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/query.h"

namespace {

using Clock = std::chrono::steady_clock;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace t = edition::analysis::tranche;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

long PeakMiB() {
  std::ifstream st("/proc/self/status");
  std::string key;
  long kib = 0;
  while (st >> key) {
    if (key == "VmHWM:") {
      st >> kib;
      break;
    }
  }
  return kib / 1024;
}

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

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string folder;
  bool removeFolder = false;
  if (argc > 3) {
    folder = argv[3];
    std::filesystem::create_directories(folder);
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "grouping-bench-XXXXXX").string();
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
  // The service rows as the import stores them: every field, as text ("NULL"
  // too), the FTE as a number.
  const std::vector<std::string>& cols = demogen::Columns(demogen::Kind::DV);
  std::ifstream in(folder + "/extracts/" + demogen::FileName(demogen::Kind::DV));
  std::string line;
  std::getline(in, line);  // header
  std::vector<M> batch;
  std::int64_t loaded = 0;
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
  while (std::getline(in, line)) {
    std::vector<std::string> f = Split(line, '|');
    M d = M::Make();
    for (std::size_t i = 0; i < cols.size() && i < f.size(); ++i) {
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

  M modalId = M::Make();
  for (const std::string& f : edition::analysis::ModalProcessGroup()) modalId.Set(f, Value("$" + f));
  const M active = t::AllOf(t::ActiveOutsidePlaceholders());
  struct Case {
    const char* name;
    List pipeline;
  };
  const std::vector<Case> cases = {
      {"plain read", List{Value(M{{"$match", Value(M::Make())}})}},
      {"tranche counting pass (26 distinct counts)", t::OnePassCounts(active)},
      {"modal 12-field $group, all", List{Value(M{{"$group", Value(M{{"_id", Value(modalId)}})}})}},
      {"modal 12-field $group, active",
       List{Value(M{{"$match", Value(active)}}), Value(M{{"$group", Value(M{{"_id", Value(modalId)}})}})}},
  };
  std::printf("raw records %lld\n%-46s %9s %9s %9s %10s\n", (long long)loaded, "pipeline", "best s",
              "x read", "results", "peak MiB");
  double base = 0;
  std::size_t fields = 0;
  for (const Case& c : cases) {
    double best = 1e30;
    std::int64_t n = 0;
    for (int k = 0; k < repeats; ++k) {
      const auto t0 = Clock::now();
      n = RunPipe(*conn.value, c.pipeline, fields);
      best = std::min(best, Seconds(t0));
      if (n < 0) return 1;
    }
    if (base == 0) base = best;
    std::printf("%-46s %9.3f %9.2f %9lld %10ld\n", c.name, best, best / base, (long long)n, PeakMiB());
  }
  std::printf("(fields read: %zu)\n", fields);
  conn.value->Close();
  if (removeFolder) std::filesystem::remove_all(folder);
  return 0;
}
