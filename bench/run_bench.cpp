// The live regeneration run over demo extracts: every item's time, and each
// against a baseline measured in the same run (one aggregation that groups
// the raw records by receiving country).
//
//   run_bench [raw records, default 100000] [work folder, default a new
//             temporary folder]
//
// The steps read the live configuration beside this program
// (live/conf/app.conf), which the benchmark writes; the report programs are
// copied into an application folder below the work folder (environment
// variables RUN_BENCH_REPORTJOIN and RUN_BENCH_SUMMARYBOX name other builds of
// them). RUN_BENCH_ONLY (comma-separated step names) runs only those steps
// and no report program: the others answer "success" at once, to time or
// profile a few steps on loaded records. RUN_BENCH_DIGESTS=0 leaves the
// digests out (at 1,000,000 records they take minutes). RUN_BENCH_STORE_MB
// sets the embedded store's memory budget (megabytes of decoded documents;
// written into the configuration as storememorymb). At the end: a
// digest of the grid's combination collections, and one
// of every collection (ObjectIds and the run's own dates masked, the run's
// record counted only), to compare two builds' outputs.
// Each step's line gives its own peak resident memory (the process's peak
// is set back to its resident size as the step starts). The data folder's
// size, per collection, is printed beside the loaded extracts' size after
// the load and after the run, and the report programs' own peak resident
// memory after the run. RUN_BENCH_RUNS (default 1) runs the run that
// many times over the same folder (the later ones replace the collections
// the first published), each with its time, peak and data folder. The run
// calls steps that share nothing side by side: the item table names, for
// each item, the latest item it waited for ("alone" for those run alone, "o"
// after those that start in order, "p" after the report programs, which take
// none of the steps' places); the figures of items run side by side overlap.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "digest.h"
#include "demogen/demogen.h"
#include "docstore/docstore.h"
#include "docstore/embedded/embedded.h"
#include "docstore/embedded/sqlite.h"
#include "docstore/embedded/store.h"
#include "edition/analysis/detailgrid.h"
#include "edition/engines/progress.h"
#include "edition/wiring/wiring.h"
#include "toolkit/allocator.h"
#include "toolkit/memceiling.h"
#include "live/run/plan.h"
#include "live/run/run.h"
#include "live/run/testload.h"
#include "measure.h"
#include "toolkit/bytes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kDb = "ocir";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench::CpuSeconds;

// When this process started (first asked at the start of main).
Clock::time_point ProcessStart() {
  static const Clock::time_point t = Clock::now();
  return t;
}

using bench::ResidentMiB;

// The peak resident size since the last ResetPeak (VmHWM).
long long StepPeakMiB();

// The highest peak seen before the last ResetPeak.
long long g_peakBefore = 0;
// Guards the figures the steps' wrappers keep (steps may run side by side).
std::mutex g_stepMu;
// Steps running now, the processor seconds when the first of them started,
// and the processor seconds of the process while any step ran.
int g_stepsRunning = 0;
double g_stepsCpuFrom = 0, g_stepsCpu = 0;

// The process's peak resident memory so far.
long long PeakMiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return std::max({g_peakBefore, StepPeakMiB(), static_cast<long long>(ru.ru_maxrss / 1024)});
}

// Sets the process's peak resident size back to its resident size now, so
// that StepPeakMiB gives the peak since (Linux: /proc/self/clear_refs); the
// peak so far is kept for PeakMiB.
void ResetPeak() {
  g_peakBefore = std::max(g_peakBefore, StepPeakMiB());
  bench::ResetPeak();
}

long long StepPeakMiB() { return bench::PeakMiB(); }

double MiB(std::int64_t bytes) { return double(bytes) / double(1 << 20); }

// Bytes of the files directly in folder.
std::int64_t FolderBytes(const std::string& folder) {
  std::int64_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.is_regular_file(ec)) n += static_cast<std::int64_t>(e.file_size(ec));
  }
  return n;
}

// The data folder beside the extracts: its files, the database file's pages
// (free ones apart), the log, and the collections taking the most.
void PrintDisk(const char* when, const std::string& folder, std::int64_t extracts, std::size_t top) {
  const std::int64_t files = FolderBytes(folder);
  std::printf("\ndata folder %s: %.1f MiB in files, %.2f x the extracts (%.1f MiB)\n", when, MiB(files),
              extracts > 0 ? double(files) / double(extracts) : 0.0, MiB(extracts));
  auto m = docstore::embedded::MeasureFile(folder + "/" + kDb + ".db", true);
  if (m.err) {
    std::printf("  database file: %s\n", m.err.Text().c_str());
    return;
  }
  const docstore::embedded::FileFigures& f = m.value;
  std::printf("  database file %.1f MiB (%lld pages of %lld bytes, %.1f MiB of them free), log %.1f MiB\n",
              MiB(f.pages * f.pageSize), static_cast<long long>(f.pages), static_cast<long long>(f.pageSize),
              MiB(f.freePages * f.pageSize), MiB(f.walBytes));
  std::int64_t rest = 0, rows = 0, stored = 0, docs = 0;
  for (const auto& part : f.collections) {
    rows += part.rows;
    stored += part.storedBytes;
    docs += part.docBytes;
  }
  // The documents' own size (BSON) beside what their rows take, and the
  // pages of each collection's table.
  std::printf("  %lld rows: documents of %.1f MiB stored in %.1f MiB (%.2f x smaller)\n",
              static_cast<long long>(rows), MiB(docs), MiB(stored),
              stored > 0 ? double(docs) / double(stored) : 0.0);
  std::size_t shown = 0;
  for (const auto& part : f.collections) {
    if (shown++ >= top) {
      rest += part.bytes;
      continue;
    }
    std::printf("  %-44s %9.1f MiB %6.2f x extracts", part.collection.empty() ? "(no collection's)" : part.collection.c_str(),
                MiB(part.bytes), extracts > 0 ? double(part.bytes) / double(extracts) : 0.0);
    if (part.rows > 0)
      std::printf("  %9lld rows, documents %8.1f MiB in %7.1f MiB", static_cast<long long>(part.rows),
                  MiB(part.docBytes), MiB(part.storedBytes));
    std::printf("\n");
  }
  if (rest > 0) {
    std::printf("  %-44s %9.1f MiB (%zu more)\n", "the others", MiB(rest), f.collections.size() - top);
  }
}

// Streams one extract file into its staging collection in batches.
std::int64_t Load(docstore::Session& s, const std::string& path, const std::string& coll,
                  const std::string& delim) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> header;
  std::vector<M> batch;
  std::int64_t n = 0;
  auto flush = [&] {
    if (batch.empty()) return;
    if (toolkit::Error e = s.InsertMany(kDb, coll, batch)) {
      std::fprintf(stderr, "insert into %s: %s\n", coll.c_str(), e.Text().c_str());
      std::exit(1);
    }
    n += static_cast<std::int64_t>(batch.size());
    batch.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (header.empty()) {
      header = live::run::testing::SplitFields(line, delim);
      continue;
    }
    batch.push_back(live::run::testing::RowOf(header, live::run::testing::SplitFields(line, delim)));
    if (batch.size() == 2000) flush();
  }
  flush();
  return n;
}

// A digest of the grid's combination collections (every document's BSON, in
// stored order), to compare runs of different builds on the same records.
void PrintCombinationDigest(docstore::Session& s) {
  std::uint64_t h = 1469598103934665603ull;
  std::int64_t docs = 0;
  for (const std::string& name : edition::analysis::CombinationNames()) {
    auto c = s.Find(kDb, name, docstore::FindOptions{});
    if (c.err) {
      std::printf("combination %s: %s\n", name.c_str(), c.err.Text().c_str());
      continue;
    }
    M doc;
    std::vector<std::uint8_t> bson;
    while (c.value->Next(doc)) {
      if (toolkit::ToBson(doc, bson)) continue;
      for (std::uint8_t b : bson) h = (h ^ b) * 1099511628211ull;
      ++docs;
    }
    c.value->Close();
  }
  std::printf("combination collections: %lld documents, digest %016llx\n", static_cast<long long>(docs),
              static_cast<unsigned long long>(h));
}

// A digest of every collection (documents in stored order, ObjectIds and
// the dates of window masked: a report row's "barrierstartdate" is the
// moment the report-join program built it), one line each, to check that
// two builds write the same; the run's own record (a random text id, the
// clock) is counted only.
void PrintCollectionDigests(docstore::Session& s, const bench::ClockWindow& window) {
  auto names = s.CollectionNames(kDb);
  if (names.err) return;
  std::vector<std::string> sorted = names.value;
  std::sort(sorted.begin(), sorted.end());
  std::printf("\ncollection digests (ObjectIds and the run's own dates masked):\n");
  for (const std::string& name : sorted) {
    std::uint64_t h = 0;
    std::int64_t docs = 0;
    std::string err;
    if (name == "GenerateLog") {
      auto n = s.Count(kDb, name, M());
      std::printf("  %-44s %9lld (the run's record: counted only)\n", name.c_str(),
                  static_cast<long long>(n.err ? -1 : n.value));
      continue;
    }
    if (!bench::CollectionDigest(s, kDb, name, h, docs, err, window)) {
      std::printf("  %-44s %s\n", name.c_str(), err.c_str());
      continue;
    }
    std::printf("  %-44s %9lld %016llx\n", name.c_str(), static_cast<long long>(docs),
                static_cast<unsigned long long>(h));
  }
}

void Install(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
}

}  // namespace

int main(int argc, char** argv) {
  toolkit::SetUpAllocator();  // as the server sets it
  toolkit::MeasureResident(true);  // the ceiling holds for the resident memory, as in the server
  (void)ProcessStart();
  std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  std::string work;
  bool temporary = argc <= 2;
  if (temporary) {
    std::string tmpl = (fs::temp_directory_path() / "run-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    work = tmpl;
  } else {
    work = argv[2];
    fs::create_directories(work);
  }
  const std::string host = "embedded:" + work + "/data";
  const std::string app = work + "/app";
  const char* budgetEnv = std::getenv("RUN_BENCH_STORE_MB");
  const std::string budget = budgetEnv ? budgetEnv : "";
  fs::create_directories(config::Wd() + "live/conf");
  fs::create_directories(app + "/live/conf");
  for (const std::string& conf : {config::ConfigPath("live"), app + "/live/conf/app.conf"}) {
    std::ofstream(conf) << "host=" << host << "\ndatabase=" << kDb << "\n"
                        << (budget.empty() ? "" : "storememorymb=" + budget + "\n");
  }
  // RUN_BENCH_REPORTJOIN and RUN_BENCH_SUMMARYBOX name other builds of the
  // report programs (to time an older build beside this one).
  auto program = [](const char* env, const char* built) {
    const char* v = std::getenv(env);
    return std::string(v && *v ? v : built);
  };
  const char* onlyEnv = std::getenv("RUN_BENCH_ONLY");
  std::set<std::string> only;
  if (onlyEnv && *onlyEnv) {
    std::string list = onlyEnv;
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      if (end > at) only.insert(list.substr(at, end - at));
      at = end + 1;
    }
  }
  const std::string noProgram = "/bin/true";
  // Each program is started through a script that has /usr/bin/time note its
  // peak resident size (the program itself sits beside the script, so that
  // it finds the application folder as from its own place).
  std::vector<std::pair<std::string, std::string>> programPeaks;
  auto installProgram = [&](const std::string& from, const std::string& to, const std::string& label) {
    if (from == noProgram || !fs::exists("/usr/bin/time")) {
      Install(from, to);
      return;
    }
    const std::string measured = to + "-measured";
    const std::string peakFile = work + "/" + fs::path(to).filename().string() + ".peak";
    Install(from, measured);
    std::ofstream(to) << "#!/bin/sh\nexec /usr/bin/time -o '" << peakFile << "' -f '%M' '" << measured
                      << "' \"$@\"\n";
    fs::permissions(to, fs::perms::owner_all);
    programPeaks.emplace_back(label, peakFile);
  };
  installProgram(only.empty() ? program("RUN_BENCH_REPORTJOIN", RUN_BENCH_REPORTJOIN_EXE) : noProgram,
                 app + "/live/modules/reportjoin/reportvisualitation", "report-join program");
  installProgram(only.empty() ? program("RUN_BENCH_SUMMARYBOX", RUN_BENCH_SUMMARYBOX_EXE) : noProgram,
                 app + "/live/modules/summarybox/summarybox", "summary-box program");

  docstore::DialInfo info;
  info.host = host;
  info.database = kDb;
  if (!budget.empty()) info.memoryBudgetMiB = std::atoll(budget.c_str());
  auto s = docstore::Dial(info);
  if (s.err) {
    std::fprintf(stderr, "database: %s\n", s.err.Text().c_str());
    return 1;
  }
  for (const std::string& n : s.value->CollectionNames(kDb).value) (void)s.value->DropCollection(kDb, n);

  demogen::Options o;
  o.rows = rows;
  o.seed = 42;
  std::vector<demogen::Written> written;
  auto t0 = Clock::now();
  if (toolkit::Error e = demogen::GenerateToDir(o, work + "/extracts", written)) {
    std::fprintf(stderr, "demogen: %s\n", e.Text().c_str());
    return 1;
  }
  auto t1 = Clock::now();
  std::int64_t raw = 0;
  std::int64_t extractBytes = 0;
  for (const demogen::Written& w : written) {
    std::string coll = live::run::testing::StagingOf(w.kind);
    if (coll.empty()) continue;
    extractBytes += static_cast<std::int64_t>(w.bytes);
    std::int64_t n = Load(*s.value, w.path, coll, o.delimiter);
    if (w.kind == demogen::Kind::DV) raw = n;
    std::printf("loaded %-28s %9lld rows\n", coll.c_str(), static_cast<long long>(n));
  }
  auto t2 = Clock::now();
  PrintDisk("after the load", work + "/data", extractBytes, 12);

  // Baseline: one grouping pass over the raw records.
  toolkit::List stages{Value(M{{"$group", Value(M{{"_id", Value("$receivercountry")},
                                                    {"n", Value(M{{"$sum", Value(1)}})}})}})};
  auto b0 = Clock::now();
  auto c = s.value->Aggregate(kDb, "RawOCIRTranche_temp", stages, true);
  if (c.err) {
    std::fprintf(stderr, "baseline: %s\n", c.err.Text().c_str());
    return 1;
  }
  M row;
  int groups = 0;
  while (c.value->Next(row)) ++groups;
  c.value->Close();
  double baseline = Seconds(Clock::now() - b0);

  edition::EditionProfile profile;
  profile.Name = "live";
  profile.ConnectTimeoutSeconds = 600;
  live::run::RunSettings settings;
  settings.connect = [&profile] { return edition::PrepareConnection(profile); };
  settings.host = host;
  settings.programFolder = app;
  settings.steps = live::run::LiveSteps(profile);
  // Processor seconds of this process (every thread: the steps' own, the
  // store's writer, grouping threads) while each step runs, and the step's
  // own wall seconds (the item's time less the run's work around it), by
  // step name in call order; steps run one at a time.
  struct StepTimes {
    double cpu = 0, wall = 0;
    long long peakMiB = 0;  // the step's own peak resident size
    // The peak resident size between the previous step's end and this
    // step's start: the run's own work there (the programs, probes, swaps).
    long long gapPeakMiB = 0;
  };
  auto stepCpu = std::make_shared<std::map<std::string, std::vector<StepTimes>>>();
  // The write-ahead log's largest size seen as a step ended.
  const std::string walPath = work + "/data/" + kDb + ".db-wal";
  auto walMax = std::make_shared<std::int64_t>(0);
  for (auto& [name, fn] : settings.steps) {
    const bool skip = !only.empty() && !only.count(name);
    fn = [inner = fn, name = name, stepCpu, skip, walPath, walMax](const std::vector<std::string>& args) {
      if (skip) return std::string("success");
      // The run may call several steps at once: the
      // figures are kept under a lock, and a step's peak and processor
      // seconds then take in those of the steps beside it.
      std::unique_lock<std::mutex> lock(g_stepMu);
      const long long gap = StepPeakMiB();
      ResetPeak();
      const double c0 = CpuSeconds();
      const auto w0 = Clock::now();
      if (g_stepsRunning++ == 0) g_stepsCpuFrom = c0;
      lock.unlock();
      std::string r = inner(args);
      lock.lock();
      if (--g_stepsRunning == 0) g_stepsCpu += CpuSeconds() - g_stepsCpuFrom;
      const StepTimes t{CpuSeconds() - c0, Seconds(Clock::now() - w0), StepPeakMiB(), gap};
      ResetPeak();  // the peak from here to the next step is the gap's
      (*stepCpu)[name].push_back(t);
      std::error_code ec;
      const auto wal = fs::file_size(walPath, ec);
      if (!ec) *walMax = std::max(*walMax, static_cast<std::int64_t>(wal));
      // As each step ends (standard error), so a run stopped part way still
      // shows where its time and memory went; "from" and "ended" are seconds
      // since the process started (gaps between steps are the run's own work).
      const double ended = Seconds(Clock::now() - ProcessStart());
      const docstore::embedded::MemoryFigures m = docstore::embedded::Memory();
      std::fprintf(stderr,
                   "step %-32s %8.3f s %8.3f cpu s, resident %ld MiB (step peak %lld, before it %lld,"
                   " process %lld), from %.3f ended %.3f;"
                   " store %lld MiB loaded, %lld unloads, %lld reloads %.2f s, freeing %.2f s\n",
                   name.c_str(), t.wall, t.cpu, ResidentMiB(), t.peakMiB, t.gapPeakMiB, PeakMiB(), ended - t.wall,
                   ended,
                   static_cast<long long>(m.resident >> 20), static_cast<long long>(m.unloads),
                   static_cast<long long>(m.reloads), m.reloadSeconds, m.releaseSeconds);
      return r;
    };
  }
  std::vector<std::string> lines;
  // Each printed line also goes to standard error with the time it came
  // (seconds since the process started), beside the steps' own lines.
  double lastLineAt = 0;
  settings.print = [&lines, &lastLineAt](const std::string& l) {
    lines.push_back(l);
    lastLineAt = Seconds(Clock::now() - ProcessStart());
    std::fprintf(stderr, "line at %.3f: %.160s\n", lastLineAt, l.c_str());
  };
  M rec = edition::engines::NewGenerateLog();
  // The run's own peak apart from the load's.
  ResetPeak();
  const long long peakBeforeRun = g_peakBefore;
  g_peakBefore = 0;
  // Dates from here on come from this process's clock (see PrintCollectionDigests).
  bench::ClockWindow window;
  window.from = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto r0 = Clock::now();
  const double runFrom = Seconds(r0 - ProcessStart());
  const double cpu0 = CpuSeconds();
  edition::engines::run::RunResult result = live::run::GenerateWith(settings, rec);
  double total = Seconds(Clock::now() - r0);
  const long residentAfter = ResidentMiB();
  const long long runPeak = std::max(g_peakBefore, StepPeakMiB());
  g_peakBefore = std::max(g_peakBefore, peakBeforeRun);
  const double runCpu = CpuSeconds() - cpu0;

  std::printf("\nraw records %lld; demo files %.2f s; load %.2f s; baseline group pass %.3f s (%d groups)\n\n",
              static_cast<long long>(raw), Seconds(t1 - t0), Seconds(t2 - t1), baseline, groups);
  // How the run placed each item: "alone", or the latest item it waited for
  // (items whose waits have ended run side by side; "-": none).
  std::map<int, std::string> placeOf;
  {
    const auto& plan = live::run::LivePlan();
    // The run counts its sources; here only the raw records' size matters.
    const auto waits = edition::engines::run::ScheduleOf(
        plan, [raw](const std::string& key) { return key == "raw" ? raw : std::int64_t(0); });
    for (std::size_t i = 0; i < waits.size(); ++i) {
      using edition::engines::run::Place;
      std::string& t = placeOf[plan.items[i].number];
      if (waits[i].place == Place::Alone) {
        t = "alone";
      } else if (waits[i].after.empty()) {
        t = "-";
      } else {
        t = std::to_string(plan.items[*std::max_element(waits[i].after.begin(), waits[i].after.end())].number);
      }
      if (waits[i].place == Place::InOrder) t += "o";
      if (waits[i].place == Place::Program) t += "p";
    }
  }
  std::printf("%4s  %-32s %5s %9s %9s  %-9s %s\n", "item", "name", "after", "seconds", "x base", "outcome",
              "cpu s  step s  step peak MiB");
  std::map<std::string, std::size_t> calls;
  // The figures of the step call of item k, if it is one (calls taken in order).
  auto stepOf = [&](std::size_t k, std::map<std::string, std::size_t>& taken) -> const StepTimes* {
    auto c = stepCpu->find(result.items[k].name);
    if (c == stepCpu->end() || taken[result.items[k].name] >= c->second.size()) return nullptr;
    return &c->second[taken[result.items[k].name]++];
  };
  for (std::size_t k = 0; k < result.items.size(); ++k) {
    const auto& it = result.items[k];
    const char* outcome = it.ok ? "ok" : it.ran ? "FAILED" : "not built";
    double sec = Seconds(it.elapsed);
    std::string cpu;
    char buf[96];
    if (const StepTimes* t = stepOf(k, calls)) {
      std::snprintf(buf, sizeof buf, "%-6.3f %-7.3f %lld", t->cpu, t->wall, t->peakMiB);
      cpu = buf;
    } else {
      // Not a step (a program, the swap): the peak between the steps around it.
      std::map<std::string, std::size_t> ahead = calls;
      for (std::size_t j = k + 1; j < result.items.size(); ++j) {
        if (const StepTimes* next = stepOf(j, ahead)) {
          std::snprintf(buf, sizeof buf, "%-6s %-7s %lld (between steps)", "", "", next->gapPeakMiB);
          cpu = buf;
          break;
        }
      }
    }
    const auto place = placeOf.find(it.number);
    const std::string placeText = place == placeOf.end() ? "" : place->second;
    std::printf("%4d  %-32s %5s %9.3f %9.2f  %-9s %s\n", it.number, it.name.c_str(), placeText.c_str(), sec,
                baseline > 0 ? sec / baseline : 0.0, outcome, cpu.c_str());
  }
  // While any step ran (steps run side by side: each one's own
  // figure above takes in the others').
  const double stepsCpu = g_stepsCpu;
  std::printf("\nprocessor seconds of the run %.1f: while steps ran %.1f, the rest %.1f (the programs' database "
              "side, swaps, probes)\n", runCpu, stepsCpu, runCpu - stepsCpu);
  std::printf("whole run %.2f s (%.1f x baseline); %d of %zu items did not run through; status %lld\n",
              total, baseline > 0 ? total / baseline : 0.0, result.failedItems(), result.items.size(),
              static_cast<long long>(rec.GetInt("status")));
  std::printf("the run from %.3f to %.3f s since the process started (the steps' \"from\" and \"ended\")\n",
              runFrom, runFrom + total);
  // The swap's renames print the run's last lines; only the record's last
  // save comes after them, then the store's own work once the run is over
  // (its log cut back, what only the run used let go).
  if (lastLineAt > runFrom) {
    std::printf("the run's last line %.2f s into the run; after it %.2f s (the last save, the store's log cut back "
                "and what only the run used let go)\n",
                lastLineAt - runFrom, runFrom + total - lastLineAt);
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory of the run %lld MiB; of this process (the load included) %lld MiB; "
              "resident as the run returned %ld MiB\n",
              runPeak, PeakMiB(), residentAfter);
  // The report programs' own processes (their aggregations run in this
  // process, behind the database socket, and count in the figures above).
  for (const auto& [label, file] : programPeaks) {
    std::ifstream in(file);
    long long kb = 0;
    if (in >> kb) std::printf("peak resident memory of the %s's own process: %.1f MiB\n", label.c_str(), kb / 1024.0);
  }
  const docstore::embedded::MemoryFigures mem = docstore::embedded::Memory();
  std::printf("store memory budget %lld MiB, loaded now %lld MiB; %lld unloads (freeing %.2f s), %lld reloads"
              " taking %.2f s; text pool %zu texts, %zu MiB\n",
              static_cast<long long>(mem.budget >> 20), static_cast<long long>(mem.resident >> 20),
              static_cast<long long>(mem.unloads), mem.releaseSeconds, static_cast<long long>(mem.reloads),
              mem.reloadSeconds, docstore::engine::internal::PooledTexts(),
              docstore::engine::internal::PooledTextBytes() >> 20);
  std::printf("processor seconds of this process so far: %.1f user, %.1f system\n",
              double(ru.ru_utime.tv_sec) + double(ru.ru_utime.tv_usec) / 1e6,
              double(ru.ru_stime.tv_sec) + double(ru.ru_stime.tv_usec) / 1e6);
  if (result.err) std::printf("run ended early: %s\n", result.err.Text().c_str());
  std::printf("write-ahead log: at most %.1f MiB as a step ended\n", MiB(*walMax));
  {
    // The run has the log cut back on a thread of the store once it has
    // published: the folder is measured once that is done.
    std::error_code ec;
    const auto wal = fs::file_size(walPath, ec);
    const auto c0 = Clock::now();
    docstore::embedded::CutLog(kDb, true);
    const double cut = Seconds(Clock::now() - c0);
    std::printf("write-ahead log as the run ended %.1f MiB; once cut back %.1f MiB (%.2f s after the run)\n",
                ec ? 0.0 : MiB(static_cast<std::int64_t>(wal)),
                MiB(static_cast<std::int64_t>(fs::file_size(walPath, ec))), cut);
  }
  PrintDisk("after the run", work + "/data", extractBytes, 25);
  // With RUN_BENCH_ONLY the collections of the steps that ran are the ones
  // to compare (the others hold what an earlier build left, or nothing).
  // RUN_BENCH_DIGESTS=0 leaves them out (they read every collection back).
  const char* digestsEnv = std::getenv("RUN_BENCH_DIGESTS");
  if (!digestsEnv || std::string(digestsEnv) != "0") {
    window.to = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
    PrintCombinationDigest(*s.value);
    PrintCollectionDigests(*s.value, window);
  }
  for (const std::string& l : lines) {
    if (l.find("failed") != std::string::npos) std::printf("  %s\n", l.c_str());
  }

  const char* runsEnv = std::getenv("RUN_BENCH_RUNS");
  const int runs = runsEnv ? std::max(1, std::atoi(runsEnv)) : 1;
  for (int k = 2; k <= runs && !result.err; ++k) {
    M again = edition::engines::NewGenerateLog();
    lines.clear();
    ResetPeak();
    const long long before = g_peakBefore;
    g_peakBefore = 0;
    *walMax = 0;
    const auto a0 = Clock::now();
    result = live::run::GenerateWith(settings, again);
    const double secs = Seconds(Clock::now() - a0);
    const long long peak = std::max(g_peakBefore, StepPeakMiB());
    g_peakBefore = std::max(g_peakBefore, before);
    std::printf("\nrun %d: %.2f s, %d of %zu items did not run through, peak resident %lld MiB,"
                " write-ahead log at most %.1f MiB\n",
                k, secs, result.failedItems(), result.items.size(), peak, MiB(*walMax));
    docstore::embedded::CutLog(kDb, true);
    char when[48];
    std::snprintf(when, sizeof when, "after run %d", k);
    PrintDisk(when, work + "/data", extractBytes, 8);
    // What the store gives back of the pages the replaced collections left
    // (its drop thread does so on its own; here at once, to see the end).
    auto db = docstore::embedded::Database::Open(work + "/data/" + kDb + ".db", kDb);
    if (!db.err) {
      const auto c0 = Clock::now();
      auto c = db.value->Compact();
      std::printf("compaction after run %d: %.2f s%s%s\n", k, Seconds(Clock::now() - c0),
                  c.err ? ", " : "", c.err ? c.err.Text().c_str() : "");
      std::snprintf(when, sizeof when, "after run %d, compacted", k);
      PrintDisk(when, work + "/data", extractBytes, 0);
    }
  }

  s.value->Close();
  std::error_code ec;
  fs::remove(config::ConfigPath("live"), ec);
  if (temporary) fs::remove_all(work, ec);
  return result.err ? 1 : 0;
}
