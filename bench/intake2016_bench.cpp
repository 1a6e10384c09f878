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
// holding what they use. Each run's count of collections read back from the
// file is printed at the end.
//
// Each run reads its edition's configuration beside this program
// (live/conf/app.conf, 2016/conf/app.conf), which the benchmark writes and
// removes; the report programs of each run read theirs in the run's
// application folder below the work folder.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "2016/controllers/upload_kinds.h"
#include "2016/run/run.h"
#include "2016/webext/profile.h"
#include "config/config.h"
#include "demogen/demogen.h"
#include "docstore/embedded/store.h"
#include "edition/base/base.h"
#include "edition/engines/import.h"
#include "edition/engines/progress.h"
#include "edition/wiring/wiring.h"
#include "holdra/connection.h"
#include "live/controllers/upload_kinds.h"
#include "live/run/plan.h"
#include "live/run/run.h"
#include "toolkit/convert.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace eng = edition::engines;

namespace {

constexpr const char* kDb = "ocir";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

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
// them: <appFolder>/<edition>/modules/<program>.
void InstallPrograms(const std::string& appFolder, const std::string& edition) {
  std::error_code ec;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{INTAKE_BENCH_REPORTJOIN_EXE, "/modules/reportjoin/reportvisualitation"},
        std::pair<std::string, std::string>{INTAKE_BENCH_SUMMARYBOX_EXE, "/modules/summarybox/summarybox"}}) {
    const fs::path target = appFolder + "/" + edition + to;
    fs::create_directories(target.parent_path());
    fs::copy_file(from, target, fs::copy_options::overwrite_existing, ec);
    fs::permissions(target, fs::perms::owner_all, ec);
  }
}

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
  const eng::ImportSettings& liveSettings = live::LiveImportSettings();
  const eng::ImportSettings& settings2016 = ed2016::UploadKinds();
  std::map<demogen::Kind, Imported> liveImports, imports2016;
  bool ok = true;
  for (demogen::Kind k : demogen::kAllKinds) {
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
  const auto r0 = Clock::now();
  eng::run::RunResult result = live::run::GenerateWith(runSettings, rec);
  const double liveRun = Seconds(r0);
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
  InstallPrograms(app2016, profile2016.Name);
  edition::BaseController base2016(profile2016);
  base2016.Path = app2016;
  if (auto fallback = edition::PrepareConnection(profile2016); !fallback.err) base2016.Ctx.Connection = fallback.value;
  ed2016::run::Settings settings2016Run = ed2016::run::EditionSettings(base2016, app2016);
  // INTAKE_BENCH_NO_HOLD set: the stages hold nothing loaded past the
  // store's budget (to compare with the run as the edition makes it).
  if (const char* noHold = std::getenv("INTAKE_BENCH_NO_HOLD"); noHold && *noHold) settings2016Run.hold = nullptr;
  std::vector<std::pair<std::string, double>> stages2016;
  // Set when the run starts; mark is the end of the last timed stage.
  Clock::time_point start2016, mark;
  for (ed2016::run::Stage& st : settings2016Run.steps) {
    if (!st.work) continue;
    const std::string label = std::to_string(st.number) + " " + st.name;
    st.work = [fn = std::move(st.work), label, &stages2016, &mark, &start2016] {
      const auto t = Clock::now();
      if (stages2016.empty()) stages2016.emplace_back("emptying", std::chrono::duration<double>(t - start2016).count());
      toolkit::Error e;
      try {
        e = fn();
      } catch (...) {
        stages2016.emplace_back(label, Seconds(t));
        mark = Clock::now();
        throw;
      }
      stages2016.emplace_back(label, Seconds(t));
      mark = Clock::now();
      return e;
    };
  }
  // The report programs are timed between the lines the run prints at their
  // ends.
  std::vector<std::string> lines2016;
  const std::vector<ed2016::run::Program> programs2016 = settings2016Run.programs;
  settings2016Run.print = [&](const std::string& l) {
    lines2016.push_back(l);
    for (const ed2016::run::Program& p : programs2016) {
      if (l.rfind(p.label, 0) == 0) {
        stages2016.emplace_back(std::to_string(p.number) + " " + p.path.back(), Seconds(mark));
        mark = Clock::now();
      }
    }
  };
  if (settings2016Run.rebuild) {
    settings2016Run.rebuild = [rebuild = std::move(settings2016Run.rebuild), &stages2016] {
      const auto t = Clock::now();
      toolkit::Error e = rebuild();
      stages2016.emplace_back("hand-run rebuilds", Seconds(t));
      return e;
    };
  }
  toolkit::M rec2016 = eng::NewGenerateLog();
  const docstore::embedded::MemoryFigures before2016 = docstore::embedded::Memory();
  start2016 = mark = Clock::now();
  ed2016::run::GenerateWith(settings2016Run, rec2016);
  const double run2016 = Seconds(start2016);
  const docstore::embedded::MemoryFigures after2016 = docstore::embedded::Memory();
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

  std::printf("\n%-8s %9.3f s  (%d of %zu items did not run through%s)\n", "live run", liveRun,
              result.failedItems(), result.items.size(), result.err ? ", ended early" : "");
  std::printf("%-8s %9.3f s  (status %lld, stage %lld of %lld%s)\n", "2016 run", run2016,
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

  std::printf("\n2016 run per stage:\n");
  for (const auto& [label, seconds] : stages2016) std::printf("  %-32s %9.3f s\n", label.c_str(), seconds);
  if (!lines2016.empty()) {
    std::printf("\n2016 run's own lines:\n");
    for (const std::string& l : lines2016) std::printf("  %s\n", l.c_str());
  }

  if (temporary) fs::remove_all(work, ec);
  return ok ? 0 : 2;
}
