// The 2016 edition's intake beside live's, on the same number of service
// rows in one run: each edition's extracts of one seed (the same rows, each
// in its edition's layout) imported through the import engine (upload store,
// delimiter check, ten save workers) into an embedded database of their own,
// then each edition's generation run over what its import left.
//
//   intake2016_bench [rows, default 100000] [work folder, default a new
//                    temporary folder, removed at the end]
//
// Printed: per kind, the seconds and rows per second of live's import and of
// 2016's and the ratio of the 2016 time to live's; the totals; then the two
// runs' seconds and their ratio, the 2016 run's time per stage and the lines
// the 2016 run printed.
//
// INTAKE_BENCH_STORE_MB sets the embedded store's memory budget (megabytes
// of decoded documents); INTAKE_BENCH_NO_HOLD runs the 2016 stages without
// holding what they use; INTAKE_BENCH_NO_LIVE leaves the live edition out;
// INTAKE_BENCH_AT_ONCE sets how many pieces of the
// 2016 run run at once (1: one after another). Each run's count of
// collections read back from the file is printed at the end, and each run's
// peak resident memory (the process's peak set back as it starts).
//
// Each 2016 piece's line gives when it started and ended (seconds since the
// run started), its seconds, the highest resident memory of the process
// sampled (every 10 ms) while it ran and the processor seconds of the whole
// process meanwhile (pieces side by side count each other's); the report
// programs' figures come from a script that starts them under
// /usr/bin/time. Then the run's highest sample with the pieces running at
// that moment, and the highest sample of each tenth of the run.
//
// At the end (INTAKE_BENCH_DIGESTS=0: not), a digest of every collection
// of both databases, one line each ("digest <edition> <collection> <docs>
// <digest>", documents in stored order), ObjectIds, dates of this
// process's own clock (a report row's build time) and the imported records'
// "file" (their stored upload's path, named by the minute) masked; the imports' and
// runs' own records ("UploadLog", "GenerateLog": random text ids, the
// clock) only counted. Two builds run over the same rows in the same work
// folder (an imported record names its stored file) with one import save
// worker (INTAKE_BENCH_IMPORT_WORKERS=1: the records stored in the
// extracts' order) must print the same lines; bench/run_digests.sh
// compares. INTAKE_BENCH_DUMP names a folder for the first documents of
// every collection as JSON lines, to see what differs.
//
// Each run reads its edition's configuration beside this program
// (live/conf/app.conf, 2016/conf/app.conf), which the benchmark writes and
// removes; the report programs of each run read theirs in the run's
// application folder below the work folder.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "2016/controllers/upload_kinds.h"
#include "2016/run/run.h"
#include "2016/webext/profile.h"
#include "config/config.h"
#include "demogen/demogen.h"
#include "digest.h"
#include "docstore/docstore.h"
#include "docstore/embedded/store.h"
#include "edition/base/base.h"
#include "edition/engines/import.h"
#include "edition/engines/progress.h"
#include "edition/wiring/wiring.h"
#include "holdra/connection.h"
#include "live/controllers/upload_kinds.h"
#include "live/run/plan.h"
#include "live/run/run.h"
#include "measure.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace eng = edition::engines;

namespace {

constexpr const char* kDb = "ocir";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

using bench::CpuSeconds;
using bench::PeakMiB;
using bench::ResetPeak;

// Milliseconds since the epoch (the clock the runs date their records by).
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prints a digest line for every collection of the database in folder.
void PrintDigests(const char* edition, const std::string& folder, const bench::ClockWindow& window) {
  docstore::DialInfo info;
  info.host = "embedded:" + folder;
  info.database = kDb;
  auto s = docstore::Dial(info);
  if (s.err) {
    std::printf("digest %s: %s\n", edition, s.err.Text().c_str());
    return;
  }
  auto names = s.value->CollectionNames(kDb);
  std::vector<std::string> sorted = names.err ? std::vector<std::string>{} : names.value;
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) {
    std::uint64_t h = 0;
    std::int64_t docs = 0;
    std::string err;
    // The records of the imports and the runs are keyed by random text ids
    // and dated by the clock: counted only.
    if (name == "UploadLog" || name == "GenerateLog") {
      auto n = s.value->Count(kDb, name, toolkit::M());
      std::printf("record %s %s %lld\n", edition, name.c_str(), static_cast<long long>(n.err ? -1 : n.value));
      continue;
    }
    if (!bench::CollectionDigest(*s.value, kDb, name, h, docs, err, window)) {
      std::printf("digest %s %s %s\n", edition, name.c_str(), err.c_str());
      continue;
    }
    std::printf("digest %s %s %lld %016llx\n", edition, name.c_str(), static_cast<long long>(docs),
                static_cast<unsigned long long>(h));
    // INTAKE_BENCH_DUMP names a folder: the first documents of each
    // collection are written there as JSON lines (to see what differs).
    if (const char* dump = std::getenv("INTAKE_BENCH_DUMP"); dump && *dump) {
      fs::create_directories(dump);
      std::ofstream out(std::string(dump) + "/" + edition + "-" + name + ".json");
      auto c = s.value->Find(kDb, name, docstore::FindOptions{});
      toolkit::M doc;
      for (int k = 0; !c.err && k < 300 && c.value->Next(doc); ++k) out << toolkit::JsonString(toolkit::Value(doc)) << "\n";
      if (!c.err) c.value->Close();
    }
  }
  s.value->Close();
}

toolkit::Outcome<std::shared_ptr<holdra::IConnection>> Open(const std::string& folder) {
  auto ci = std::make_shared<holdra::ConnectionInfo>();
  ci->Host = "embedded:" + folder;
  ci->Database = kDb;
  auto made = holdra::NewConnection("mongo", ci);
  if (made.err) return made;
  if (toolkit::Error e = made.value->Connect()) return {nullptr, e};
  return made;
}

struct Imported {
  double seconds = 0;
  std::int64_t rows = 0;
  bool ok = false;
};

// Imports one extract file as the upload page does: stored, then processed;
// waits for the import's end.
Imported ImportFile(const eng::ImportSettings& settings, const std::string& dbFolder, const std::string& base,
                    const std::string& path) {
  Imported out;
  auto conn = Open(dbFolder);
  if (conn.err) {
    std::fprintf(stderr, "open: %s\n", conn.err.Text().c_str());
    return out;
  }
  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    content = ss.str();
  }
  auto stored =
      eng::StoreUpload(settings, *conn.value, base, fs::path(path).filename().string(), content, "|");
  if (stored.err) {
    std::fprintf(stderr, "upload %s: %s\n", path.c_str(), stored.err.Text().c_str());
    return out;
  }
  eng::RunGuard guard;
  eng::ImportEnv env;
  env.conn = conn.value.get();
  env.connect = [dbFolder] { return Open(dbFolder); };
  env.guard = &guard;
  const std::string id = stored.value.record.GetString("_id");
  const auto t = Clock::now();
  eng::ImportAnswer a = eng::StartImport(settings, env, id);
  guard.JoinAll();
  out.seconds = Seconds(t);
  auto rec = eng::ReadUploadLog(*conn.value, id);
  conn.value->Close();
  if (a.isError || rec.err) {
    std::fprintf(stderr, "import %s: %s %s\n", path.c_str(), a.message.c_str(), rec.err.Text().c_str());
    return out;
  }
  out.rows = toolkit::ToInt(rec.value.Get("insertedrows"));
  out.ok = toolkit::ToInt(rec.value.Get("status")) == eng::kUploadDone;
  if (!out.ok) std::fprintf(stderr, "import %s: %s\n", path.c_str(), rec.value.GetString("error").c_str());
  return out;
}

std::string Ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", a / b);
  return buf;
}

// Copies this build's report programs to where a run below appFolder starts
// them: <appFolder>/<edition>/modules/<program>. With timesFolder, each is
// started by a script there that notes its start (epoch seconds) in
// <timesFolder>/<program>.start and its seconds and peak resident KiB
// (/usr/bin/time) in <program>.time; the program itself lies beside the
// script, so that it finds the application folder as from its own place.
void InstallPrograms(const std::string& appFolder, const std::string& edition, const std::string& timesFolder = "") {
  std::error_code ec;
  const bool timed = !timesFolder.empty() && fs::exists("/usr/bin/time");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{INTAKE_BENCH_REPORTJOIN_EXE, "/modules/reportjoin/reportvisualitation"},
        std::pair<std::string, std::string>{INTAKE_BENCH_SUMMARYBOX_EXE, "/modules/summarybox/summarybox"}}) {
    const fs::path target = appFolder + "/" + edition + to;
    fs::create_directories(target.parent_path());
    const fs::path program = timed ? fs::path(target.string() + "-measured") : target;
    fs::copy_file(from, program, fs::copy_options::overwrite_existing, ec);
    fs::permissions(program, fs::perms::owner_all, ec);
    if (!timed) continue;
    const std::string base = timesFolder + "/" + target.filename().string();
    std::ofstream(target) << "#!/bin/sh\ndate +%s.%N > '" << base << ".start'\nexec /usr/bin/time -o '" << base
                          << ".time' -f '%e %M' '" << program.string() << "' \"$@\"\n";
    fs::permissions(target, fs::perms::owner_all, ec);
  }
}

// One piece of the 2016 run as timed from outside: seconds since the run
// started, and the process's processor seconds meanwhile (-1: not known).
struct Timed {
  std::string label;
  double from = 0, to = 0, cpu = 0;
  std::string note;
};

// The process's resident memory read every 10 ms while it lives: (seconds
// since `from`, MiB), to tell which pieces of a run side by side held the
// memory at its peak.
class ResidentSampler {
 public:
  explicit ResidentSampler(Clock::time_point from)
      : from_(from), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const long mib = bench::ResidentMiB();
            {
              std::lock_guard lock(mu_);
              samples_.push_back({Seconds(from_), mib});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  std::vector<std::pair<double, long>> Stop() {
    thread_.request_stop();
    thread_.join();
    std::lock_guard lock(mu_);
    return samples_;
  }

 private:
  Clock::time_point from_;
  std::mutex mu_;
  std::vector<std::pair<double, long>> samples_;
  std::jthread thread_;
};

// Writes an edition's configuration file naming the embedded database in
// dataFolder (and the store's memory budget INTAKE_BENCH_STORE_MB names, in
// megabytes of decoded documents, when set).
void WriteConf(const std::string& path, const std::string& dataFolder) {
  fs::create_directories(fs::path(path).parent_path());
  const char* budget = std::getenv("INTAKE_BENCH_STORE_MB");
  std::ofstream(path) << "host=embedded:" << dataFolder << "\ndatabase=" << kDb << "\n"
                      << (budget && *budget ? "storememorymb=" + std::string(budget) + "\n" : "");
}

// Removes the configuration file written beside this program, and its
// <edition>/conf folders when they are left empty.
void RemoveConf(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  const fs::path conf = fs::path(path).parent_path();
  if (fs::is_empty(conf, ec) && !ec) fs::remove(conf, ec);
  if (fs::is_empty(conf.parent_path(), ec) && !ec) fs::remove(conf.parent_path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  std::string work;
  const bool temporary = argc <= 2;
  if (temporary) {
    std::string tmpl = (fs::temp_directory_path() / "intake2016-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    work = tmpl;
  } else {
    work = argv[2];
    fs::create_directories(work);
  }

  // Both editions' extracts of one seed.
  std::map<demogen::Edition, std::map<demogen::Kind, std::string>> files;
  for (demogen::Edition e : {demogen::Edition::Live, demogen::Edition::Y2016}) {
    demogen::Options o;
    o.rows = rows;
    o.seed = 42;
    o.edition = e;
    std::vector<demogen::Written> written;
    const std::string dir = work + (e == demogen::Edition::Live ? "/extracts-live" : "/extracts-2016");
    if (toolkit::Error err = demogen::GenerateToDir(o, dir, written)) {
      std::fprintf(stderr, "demogen: %s\n", err.Text().c_str());
      return 1;
    }
    for (const auto& w : written) files[e][w.kind] = w.path;
  }

  // The imports: live's seven kinds into its staging collections, 2016's
  // four into its final ones.
  const std::string liveData = work + "/live-data", data2016 = work + "/2016-data";
  fs::create_directories(liveData);
  fs::create_directories(data2016);
  eng::ImportSettings liveSettings = live::LiveImportSettings();
  eng::ImportSettings settings2016 = ed2016::UploadKinds();
  // INTAKE_BENCH_IMPORT_WORKERS: save workers of each import (the
  // editions' own number by default). With one, the records are stored in
  // the extracts' order, the same in every run (several store them in an
  // order of their own, and what is grouped from them in its order).
  if (const char* workers = std::getenv("INTAKE_BENCH_IMPORT_WORKERS"); workers && *workers) {
    liveSettings.workers = settings2016.workers = std::max(1, std::atoi(workers));
  }
  std::map<demogen::Kind, Imported> liveImports, imports2016;
  bool ok = true;
  // INTAKE_BENCH_NO_LIVE set: the 2016 edition's import and run alone.
  const char* noLive = std::getenv("INTAKE_BENCH_NO_LIVE");
  const bool withLive = !(noLive && *noLive);
  for (demogen::Kind k : demogen::kAllKinds) {
    if (!withLive) break;
    liveImports[k] = ImportFile(liveSettings, liveData, work + "/live-app", files[demogen::Edition::Live][k]);
    ok &= liveImports[k].ok;
  }
  for (demogen::Kind k : demogen::k2016Kinds) {
    imports2016[k] = ImportFile(settings2016, data2016, work + "/2016-app", files[demogen::Edition::Y2016][k]);
    ok &= imports2016[k].ok;
  }

  // The runs. Each reads its edition's configuration beside this program;
  // the report programs read theirs in the run's application folder.
  std::error_code ec;
  const std::string liveApp = work + "/live-app", app2016 = work + "/2016-app";
  WriteConf(config::ConfigPath("live"), liveData);
  WriteConf(liveApp + "/live/conf/app.conf", liveData);
  InstallPrograms(liveApp, "live");
  edition::EditionProfile profile;
  profile.Name = "live";
  profile.ConnectTimeoutSeconds = 600;
  live::run::RunSettings runSettings;
  runSettings.connect = [&profile] { return edition::PrepareConnection(profile); };
  runSettings.host = "embedded:" + liveData;
  runSettings.programFolder = liveApp;
  runSettings.steps = live::run::LiveSteps(profile);
  std::vector<std::string> lines;
  runSettings.print = [&lines](const std::string& l) { lines.push_back(l); };
  toolkit::M rec = eng::NewGenerateLog();
  const docstore::embedded::MemoryFigures liveBefore = docstore::embedded::Memory();
  // Dates from here on are this process's own (the digests mask them).
  bench::ClockWindow window;
  window.from = NowMs();
  window.fields = {"file"};
  ResetPeak();
  const auto r0 = Clock::now();
  const double liveCpu0 = CpuSeconds();
  eng::run::RunResult result = withLive ? live::run::GenerateWith(runSettings, rec) : eng::run::RunResult{};
  const double liveRun = Seconds(r0);
  const double liveCpu = CpuSeconds() - liveCpu0;
  const long long livePeak = PeakMiB();
  const docstore::embedded::MemoryFigures liveAfter = docstore::embedded::Memory();
  RemoveConf(config::ConfigPath("live"));

  // The 2016 run over what the 2016 import left, with the edition's own
  // settings (its eighteen steps, the two report programs, the hand-run
  // rebuilds); each stage timed from outside the run.
  edition::EditionProfile profile2016 = ed2016::Profile();
  profile2016.ConnectTimeoutSeconds = 600;
  profile2016.PrintConnectionSettings = false;
  profile2016.ConnectionToAclOnEveryPrepare = false;
  WriteConf(config::ConfigPath(profile2016.Name), data2016);
  WriteConf(app2016 + "/" + profile2016.Name + "/conf/app.conf", data2016);
  edition::BaseController base2016(profile2016);
  base2016.Path = app2016;
  if (auto fallback = edition::PrepareConnection(profile2016); !fallback.err) base2016.Ctx.Connection = fallback.value;
  ed2016::run::Settings settings2016Run = ed2016::run::EditionSettings(base2016, app2016);
  // INTAKE_BENCH_NO_HOLD set: the stages hold nothing loaded past the
  // store's budget (to compare with the run as the edition makes it).
  if (const char* noHold = std::getenv("INTAKE_BENCH_NO_HOLD"); noHold && *noHold) settings2016Run.hold = nullptr;
  if (const char* atOnce = std::getenv("INTAKE_BENCH_AT_ONCE"); atOnce && *atOnce)
    settings2016Run.atOnce = unsigned(std::max(1, std::atoi(atOnce)));
  std::vector<Timed> stages2016;
  std::mutex stagesMu;
  Clock::time_point start2016;
  auto timedPiece = [&](const std::string& label, std::function<toolkit::Error()> fn) {
    return [fn = std::move(fn), label, &stages2016, &stagesMu, &start2016] {
      const double from = Seconds(start2016), cpu0 = CpuSeconds();
      toolkit::Error e;
      auto note = [&] {
        std::lock_guard lock(stagesMu);
        stages2016.push_back({label, from, Seconds(start2016), CpuSeconds() - cpu0, ""});
      };
      try {
        e = fn();
      } catch (...) {
        note();
        throw;
      }
      note();
      return e;
    };
  };
  for (ed2016::run::Stage& st : settings2016Run.steps) {
    if (!st.work) continue;
    st.work = timedPiece(std::to_string(st.number) + " " + st.name, std::move(st.work));
  }
  if (settings2016Run.rebuild) settings2016Run.rebuild = timedPiece("hand-run rebuilds", std::move(settings2016Run.rebuild));
  std::vector<std::string> lines2016;
  settings2016Run.print = [&](const std::string& l) { lines2016.push_back(l); };
  const std::string programTimes = work + "/program-times";
  fs::create_directories(programTimes);
  InstallPrograms(app2016, profile2016.Name, programTimes);
  toolkit::M rec2016 = eng::NewGenerateLog();
  const docstore::embedded::MemoryFigures before2016 = docstore::embedded::Memory();
  ResetPeak();
  start2016 = Clock::now();
  ResidentSampler sampler(start2016);
  const double cpu2016 = CpuSeconds();
  const std::int64_t start2016Ms = NowMs();
  ed2016::run::GenerateWith(settings2016Run, rec2016);
  const double run2016 = Seconds(start2016);
  const double runCpu2016 = CpuSeconds() - cpu2016;
  const long long peak2016 = PeakMiB();
  const std::vector<std::pair<double, long>> resident2016 = sampler.Stop();
  const docstore::embedded::MemoryFigures after2016 = docstore::embedded::Memory();
  // The programs' own figures, from their scripts' notes.
  for (const ed2016::run::Program& p : settings2016Run.programs) {
    const std::string base = programTimes + "/" + p.path.back();
    double startedAt = 0, seconds = 0;
    long long kb = 0;
    std::ifstream(base + ".start") >> startedAt;
    std::ifstream(base + ".time") >> seconds >> kb;
    if (startedAt <= 0) continue;
    const double from = startedAt - double(start2016Ms) / 1000.0;
    char note[64];
    std::snprintf(note, sizeof note, "own peak %.1f MiB", kb / 1024.0);
    stages2016.push_back({std::to_string(p.number) + " " + p.path.back(), from, from + seconds, -1, note});
  }
  std::sort(stages2016.begin(), stages2016.end(), [](const Timed& a, const Timed& b) { return a.from < b.from; });
  if (base2016.Ctx.Connection) base2016.Ctx.Connection->Close();
  RemoveConf(config::ConfigPath(profile2016.Name));

  // The figures come last: the import and the run print their own lines.
  std::printf("\n");
  std::printf("intake2016_bench: %lld service rows, seed 42\n\n", static_cast<long long>(rows));
  std::printf("%-6s %10s %9s %12s   %10s %9s %12s   %s\n", "import", "live rows", "live s", "live rows/s",
              "2016 rows", "2016 s", "2016 rows/s", "2016/live time");
  double liveShared = 0, shared2016 = 0, liveAll = 0;
  for (demogen::Kind k : demogen::kAllKinds) {
    const Imported& l = liveImports[k];
    liveAll += l.seconds;
    auto it = imports2016.find(k);
    if (it == imports2016.end()) {
      std::printf("%-6s %10lld %9.3f %12.0f   %10s %9s %12s   %s\n", std::string(demogen::Prefix(k)).c_str(),
                  static_cast<long long>(l.rows), l.seconds, l.seconds > 0 ? double(l.rows) / l.seconds : 0.0, "-",
                  "-", "-", "(live only)");
      continue;
    }
    const Imported& y = it->second;
    liveShared += l.seconds;
    shared2016 += y.seconds;
    std::printf("%-6s %10lld %9.3f %12.0f   %10lld %9.3f %12.0f   %s\n", std::string(demogen::Prefix(k)).c_str(),
                static_cast<long long>(l.rows), l.seconds, l.seconds > 0 ? double(l.rows) / l.seconds : 0.0,
                static_cast<long long>(y.rows), y.seconds, y.seconds > 0 ? double(y.rows) / y.seconds : 0.0,
                Ratio(y.seconds, l.seconds).c_str());
  }
  std::printf("kinds of both editions: live %.3f s, 2016 %.3f s, 2016/live %s; live's seven kinds %.3f s\n",
              liveShared, shared2016, Ratio(shared2016, liveShared).c_str(), liveAll);

  std::printf("\n%-8s %9.3f s, %7.1f processor s, peak resident %lld MiB  (%d of %zu items did not run through%s)\n",
              "live run", liveRun, liveCpu, livePeak, result.failedItems(), result.items.size(),
              result.err ? ", ended early" : "");
  std::printf("%-8s %9.3f s, %7.1f processor s, peak resident %lld MiB, %u at once  (status %lld, stage %lld of %lld%s)\n",
              "2016 run", run2016, runCpu2016, peak2016, settings2016Run.atOnce,
              static_cast<long long>(toolkit::ToInt(rec2016.Get("status"))),
              static_cast<long long>(toolkit::ToInt(rec2016.Get("processed"))),
              static_cast<long long>(toolkit::ToInt(rec2016.Get("totalprocess"))),
              rec2016.Has("error") ? (", " + rec2016.GetString("error")).c_str() : "");
  std::printf("2016 run / live run time: %s\n", Ratio(run2016, liveRun).c_str());
  // What the store's budget had read back from the file during each run.
  auto reloads = [](const char* what, const docstore::embedded::MemoryFigures& a,
                    const docstore::embedded::MemoryFigures& b) {
    std::printf("%-8s collections loaded again: %lld (%.2f s)\n", what,
                static_cast<long long>(b.reloads - a.reloads), b.reloadSeconds - a.reloadSeconds);
  };
  std::printf("store memory budget %lld MiB\n", static_cast<long long>(after2016.budget >> 20));
  reloads("live run", liveBefore, liveAfter);
  reloads("2016 run", before2016, after2016);
  for (const auto& item : result.items) {
    if (!item.ok) std::printf("  live item %d %s: %s %s\n", item.number, item.name.c_str(), item.ran ? "failed" : "not built", item.text.substr(0, 160).c_str());
  }
  if (result.err) std::printf("live run ended early: %s\n", result.err.Text().c_str());

  std::printf("\n2016 run per piece (seconds since the run started; processor seconds of the process meanwhile):\n");
  // The resident memory sampled while each piece ran: its highest, and the
  // highest of the whole run with the pieces running then.
  std::pair<double, long> top{0, 0};
  for (const auto& sample : resident2016) {
    if (sample.second > top.second) top = sample;
  }
  auto highestWhile = [&resident2016](double from, double to) {
    long most = 0;
    for (const auto& [at, mib] : resident2016) {
      if (at >= from && at <= to) most = std::max(most, mib);
    }
    return most;
  };
  std::printf("  %-32s %8s %8s %9s %9s %9s\n", "piece", "from", "to", "seconds", "rss MiB", "cpu s");
  for (const Timed& t : stages2016) {
    std::printf("  %-32s %8.3f %8.3f %9.3f %9ld ", t.label.c_str(), t.from, t.to, t.to - t.from,
                highestWhile(t.from, t.to));
    if (t.cpu >= 0) {
      std::printf("%9.3f\n", t.cpu);
    } else {
      std::printf("%9s %s\n", "-", t.note.c_str());
    }
  }
  std::printf("  highest resident sampled %ld MiB at %.3f s, running then:", top.second, top.first);
  for (const Timed& t : stages2016) {
    if (t.from <= top.first && top.first <= t.to) std::printf(" [%s]", t.label.c_str());
  }
  std::printf("\n  resident over the run (seconds: MiB, the highest of each tenth of the run):");
  const double span = resident2016.empty() ? 0 : resident2016.back().first;
  for (int part = 0; part < 10 && span > 0; ++part) {
    const double from = span * part / 10, to = span * (part + 1) / 10;
    std::printf(" %.1f: %ld", to, highestWhile(from, to));
  }
  std::printf("\n");
  if (!lines2016.empty()) {
    std::printf("\n2016 run's own lines:\n");
    for (const std::string& l : lines2016) std::printf("  %s\n", l.c_str());
  }

  const char* digests = std::getenv("INTAKE_BENCH_DIGESTS");
  if (!digests || std::string(digests) != "0") {
    window.to = NowMs();
    std::printf("\n");
    PrintDigests("live", liveData, window);
    PrintDigests("2016", data2016, window);
  }

  if (temporary) fs::remove_all(work, ec);
  return ok ? 0 : 2;
}
