// The regeneration run's heaviest aggregations, in-process on the embedded
// database, over N generated raw records: each pipeline's best time of a
// few, and a one-pass grouping of the same records as the baseline measured
// in the same run (so figures compare run to run on a busy machine).
//
//   report_bench [raw records, default 100000] [repeats, default 3]
//                [only: "grouping", "summary" or "join"; default all three]
//
// Measured: the summary-box program's aggregations (one $group, then
// $project/$unwind/$out, then the per-box copies), with what they add to the
// resident memory at their peak, called
// in-process and through the wire front on a Unix socket (as the run's
// summary-box program calls them, the server running them on the
// connection's thread), the
// report-join program's, and the grouping of every raw record by its ninety
// fields into a new collection ($group -> $project of "$_id.<field>" -> $out).
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "demogen/demogen.h"
#include "digest.h"
#include "measure.h"
#include "docstore/docstore.h"
#include "docstore/wire/wire.h"
#include "live/run/testload.h"
#include "reports/common.h"
#include "reports/reportjoin.h"
#include "reports/summarybox.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kDb = "ocir";
// The same records again, for the summary boxes through the socket: both
// paths start from a database of their own, neither replacing what the other
// wrote.
constexpr const char* kWireDb = "ocir_wire";

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

using bench::CpuSeconds;

// The best of `repeats` runs of fn: wall-clock seconds, and the processor
// seconds of the run that took the least of them (steadier than the clock on
// a busy machine). Exits on a failure.
struct Timing {
  double wall = 0, cpu = 0;
};
Timing Best(int repeats, const std::function<toolkit::Error()>& fn, const char* what) {
  Timing best{1e300, 1e300};
  for (int i = 0; i < repeats; ++i) {
    auto t = Clock::now();
    const double c = CpuSeconds();
    if (toolkit::Error e = fn()) {
      std::fprintf(stderr, "%s: %s\n", what, e.Text().c_str());
      std::exit(1);
    }
    best.wall = std::min(best.wall, Seconds(t));
    best.cpu = std::min(best.cpu, CpuSeconds() - c);
  }
  return best;
}

toolkit::Error Drain(docstore::Session& s, const std::string& coll, const List& stages) {
  auto c = s.Aggregate(kDb, coll, stages, true);
  if (c.err) return c.err;
  M row;
  while (c.value->Next(row)) {
  }
  toolkit::Error e = c.value->Err();
  c.value->Close();
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  if (!only.empty() && only != "grouping" && only != "summary" && only != "join") {
    std::fprintf(stderr, "report_bench: unknown measure %s (grouping, summary or join)\n", only.c_str());
    return 2;
  }
  auto wanted = [&only](const char* name) { return only.empty() || only == name; };
  std::string tmpl = (fs::temp_directory_path() / "report-bench-XXXXXX").string();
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
  o.seed = 42;
  std::vector<demogen::File> files;
  if (toolkit::Error e = demogen::Generate(o, files)) {
    std::fprintf(stderr, "demogen: %s\n", e.Text().c_str());
    return 1;
  }
  double load = 0;  // InsertMany alone
  std::int64_t raw = 0;
  for (const demogen::File& f : files) {
    std::string coll = live::run::testing::StagingOf(f.kind);
    if (coll.empty()) continue;
    std::vector<M> docs = live::run::testing::Rows(f, o.delimiter);
    for (std::size_t from = 0; from < docs.size(); from += 2000) {
      std::vector<M> batch(docs.begin() + std::ptrdiff_t(from),
                           docs.begin() + std::ptrdiff_t(std::min(docs.size(), from + 2000)));
      auto t = Clock::now();
      if (toolkit::Error e = s.InsertMany(kDb, coll, batch)) {
        std::fprintf(stderr, "insert: %s\n", e.Text().c_str());
        return 1;
      }
      if (f.kind == demogen::Kind::DV) load += Seconds(t);
      if (wanted("summary")) {
        if (toolkit::Error e = s.InsertMany(kWireDb, coll, batch)) {
          std::fprintf(stderr, "insert: %s\n", e.Text().c_str());
          return 1;
        }
      }
    }
    if (f.kind == demogen::Kind::DV) raw = std::int64_t(docs.size());
  }
  const std::string rawColl = reports::kRawStaging;

  const Timing baseline = Best(repeats, [&] {
    return Drain(s, rawColl, List{M{{"$group", M{{"_id", "$receivercountry"}, {"n", M{{"$sum", 1}}}}}}});
  }, "baseline");

  // Every raw record grouped by its fields (the run's own grouping step).
  M id = M::Make(), lift = M::Make();
  lift.Set("_id", 0);
  docstore::FindOptions firstOnly;
  firstOnly.limit = 1;
  auto one = s.Find(kDb, rawColl, firstOnly);
  M first;
  if (!one.err && one.value->Next(first)) {
    for (const auto& [k, v] : first.entries()) {
      if (k == "_id") continue;
      id.Set(k, "$" + k);
      lift.Set(k, "$_id." + k);
    }
  }
  if (!one.err) one.value->Close();
  const Timing grouping = !wanted("grouping") ? Timing{} : Best(repeats, [&] {
    return Drain(s, rawColl, List{M{{"$group", M{{"_id", id}}}}, M{{"$project", lift}},
                                  M{{"$out", "bench_grouped"}}});
  }, "grouping");

  reports::SummaryBoxResult boxes;
  // What the summary boxes add to the resident memory at their peak (the
  // store's own figures included: the grouping runs in this process).
  long summaryAddedMiB = 0;
  const bench::StepMemory summaryMemory;
  const Timing summary = !wanted("summary") ? Timing{} : Best(repeats, [&] {
    auto r = reports::BuildSummaryBoxes(s, kDb);
    boxes = r.value;
    return r.err;
  },
                              "summary boxes");
  summaryAddedMiB = summaryMemory.Added();
  // The same through the wire front, from a second session on its socket.
  Timing summaryWire;
  if (wanted("summary")) {
    docstore::wire::Server front;
    const std::string socket = work + "/" + docstore::wire::kSocketFileName;
    if (toolkit::Error e = front.Start(dialled.value, socket)) {
      std::fprintf(stderr, "wire front: %s\n", e.Text().c_str());
      return 1;
    }
    docstore::DialInfo remote;
    remote.host = docstore::wire::SocketUri(socket);
    remote.database = kWireDb;
    auto client = docstore::Dial(remote);
    if (client.err) {
      std::fprintf(stderr, "wire front: %s\n", client.err.Text().c_str());
      return 1;
    }
    summaryWire = Best(repeats, [&] { return reports::BuildSummaryBoxes(*client.value, kWireDb).err; },
                       "summary boxes through the socket");
    client.value->Close();
    front.Stop();
  }
  const Timing join = !wanted("join") ? Timing{} : Best(repeats, [&] { return reports::BuildReportRows(s, kDb, toolkit::Time::Now()).err; },
                           "report join");

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("raw records %lld, fields per record %zu; InsertMany of the raw records %.2f s, %.0f docs/s\n",
              static_cast<long long>(raw), first.size(), load, double(raw) / load);
  std::printf("baseline one-key grouping %.3f s (%.2f M docs/s), %.3f processor s\n\n", baseline.wall,
              double(raw) / baseline.wall / 1e6, baseline.cpu);
  std::printf("%-36s %9s %9s %11s %9s\n", "aggregation (best of repeats)", "seconds", "x base",
              "processor s", "x base");
  auto line = [&](const char* name, const Timing& t) {
    if (t.wall == 0) return;  // not measured
    std::printf("%-36s %9.3f %9.1f %11.3f %9.1f\n", name, t.wall, t.wall / baseline.wall, t.cpu,
                baseline.cpu > 0 ? t.cpu / baseline.cpu : 0.0);
  };
  line("group every field -> $out", grouping);
  line("summary boxes (all pipelines)", summary);
  line("summary boxes through the socket", summaryWire);
  if (summary.wall > 0) {
    std::int64_t copied = 0;
    for (const auto& [name, n] : boxes.perBoxCollections) copied += n;
    for (const auto& [code, n] : boxes.perBox) std::printf("    %s %lld\n", code.c_str(), (long long)n);
    std::printf("  (%lld summary-box rows, %lld more in the per-box collections)\n",
                static_cast<long long>(boxes.rows), static_cast<long long>(copied));
    std::printf("  in-process summary boxes: peak %ld MiB above the %ld MiB resident before them\n",
                summaryAddedMiB, summaryMemory.start);
    // What the in-process runs wrote, to compare two builds (ObjectIds masked).
    std::vector<std::string> written{reports::kSummaryBoxStaging};
    for (const auto& [name, n] : boxes.perBoxCollections) written.push_back(name);
    for (const std::string& name : written) {
      std::uint64_t h = 0;
      std::int64_t docs = 0;
      std::string err;
      if (!bench::CollectionDigest(s, kDb, name, h, docs, err)) {
        std::printf("    digest %s: %s\n", name.c_str(), err.c_str());
        continue;
      }
      std::printf("    digest %-40s %9lld %016llx\n", name.c_str(), static_cast<long long>(docs),
                  static_cast<unsigned long long>(h));
    }
  }
  line("report join", join);
  std::printf("\npeak resident memory: %.0f MiB\n", double(ru.ru_maxrss) / 1024.0);

  s.Close();
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
