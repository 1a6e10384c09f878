#include "2016/run/run.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "2016/generate/handrun.h"
#include "2016/generate/steps.h"
#include "2016/generate/summaries.h"
#include "2016/run/indexes.h"
#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/embedded/embedded.h"
#include "docstore/wire/wire.h"
#include "edition/analysis/kept.h"
#include "edition/generate/steps.h"
#include "edition/engines/handrun.h"
#include "edition/engines/import.h"
#include "edition/engines/run/program.h"
#include "edition/engines/run/run.h"
#include "edition/engines/run/schedule.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/wiring/wiring.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/fmt.h"
#include "toolkit/publishguard.h"

namespace ed2016::run {

namespace eng = edition::engines;
namespace fs = std::filesystem;

using toolkit::Error;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

// ---- the stages ----

std::vector<Stage> Steps(const edition::BaseController& base) {
  using StepFn = Error (*)(const edition::BaseController&, const generate::Into&);
  struct Entry {
    const char* name;
    StepFn fn;
    // The collection it builds; nullptr for the first, which joins the
    // raw records that every later stage reads.
    const char* writes;
  };
  // nullptr: the step belongs to a part of the edition not built here.
  static const Entry kTable[] = {
      {"JoinReceiverCountry", generate::JoinReceiverCountry, nullptr},
      {"OCIRGroup", generate::OCIRGroup, "GroupRawOCIRTranche"},
      {"MasterFilter", generate::MasterFilter, "MasterFilter"},
      {"MasterCountry", generate::MasterCountry, "MasterCountry"},
      {"MasterCategory", generate::MasterCategory, "MasterCategory"},
      {"SaveConsider", generate::SaveConsider, "settingcef"},
      {"SummaryIntra", generate::SummaryIntra, "SummaryIntra"},
      {"SummaryExternal", generate::SummaryExternal, "SummaryExternal"},
      {"SummaryInentity", generate::SummaryInentity, "SummaryInentity"},
      {"CEFFTEResourceNEW", generate::CEFFTEResourceNEW, "CEFFTEResource"},
      {"CEFFTEResourceNEW2", generate::CEFFTEResourceNEW2, "CEFFTEResource2"},
      {"CriticalFTEResource", generate::CriticalFTEResource, "CriticalFTEResource"},
      {"GenerateSummaryFTEResource", generate::GenerateSummaryFTEResource, "SummaryFTE"},
      {"PopUpDonut", generate::PopUpDonut, "PopUpDonutFTE"},
      {"PopUpDonutCountry", generate::PopUpDonutCountry, "PopUpDonutFTECountry"},
      {"CEFAssessment", generate::CEFAssessment, "CEFAssessmentChart"},
      {"CEFAssessmentMenu", generate::CEFAssessmentMenu, "CEFAssessmentMenu"},
      {"ComparisonGlobal", generate::ComparisonGlobal, "GlobalComparison"},
  };
  std::vector<Stage> out;
  int n = 0;
  for (const Entry& e : kTable) {
    Stage s;
    s.number = ++n;
    s.name = e.name;
    if (e.writes) s.writes = {generate::Into{true}(e.writes)};
    // Every stage reads the raw records the first joins; the FTE summary
    // reads the three FTE tables too.
    if (s.number > 1) s.after = {1};
    if (s.name == "GenerateSummaryFTEResource") s.after = {1, 10, 11, 12};
    // Its working memory is the run's largest: over very many raw records
    // it runs alone, below that beside the others (nothing the run makes
    // reads what it writes), as live's run places it.
    s.alone = s.name == "OCIRGroup";
    if (s.alone) s.aloneFrom = edition::generate::kWideGroupingAloneFrom;
    if (e.fn) {
      StepFn fn = e.fn;
      // Into the twins, which the run puts in place once it has ended.
      s.work = [fn, &base] { return fn(base, generate::Into{true}); };
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Program> Programs() {
  // They write the twins, as the stages do.
  const generate::Into twins{true};
  return {{19, {"2016", "modules", "reportjoin", "reportvisualitation"}, "report visualization out : ",
           {twins("dataocirtrancereport")}, {1}},
          {20, {"2016", "modules", "summarybox", "summarybox"}, "report summary box out : ",
           {twins("dataocirtrancesummarybox")}, {1}}};
}

// ---- the body ----

namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string TwinOf(std::string_view coll) { return generate::Into{true}(coll); }

// The import's collection, which every stage reads.
constexpr const char* kRawRecords = "RawOCIRTranche";

// The twin of coll made anew and empty, with the indexes of coll (and with
// pageIndexes, the pages' query indexes of coll).
Error MakeTwin(docstore::Session& db, const std::string& database, std::string_view coll,
               bool pageIndexes) {
  const std::string final(coll), twin = TwinOf(coll);
  auto names = db.CollectionNames(database);
  if (names.err) return names.err;
  bool hasFinal = false, hasTwin = false;
  for (const std::string& n : names.value) {
    hasFinal = hasFinal || n == final;
    hasTwin = hasTwin || n == twin;
  }
  if (hasTwin) {
    if (Error e = db.DropCollection(database, twin)) return e;
  }
  if (Error e = db.CreateCollection(database, twin)) return e;
  if (hasFinal) {
    auto indexes = db.Indexes(database, final);
    if (indexes.err) return indexes.err;
    for (const docstore::IndexDef& ix : indexes.value) {
      if (ix.keys == std::vector<std::string>{"_id"}) continue;
      if (Error e = db.EnsureIndex(database, twin, ix)) return e;
    }
  }
  return pageIndexes ? EnsurePageIndexes(db, database, coll, twin) : Error{};
}

// Ends the run failed with cause, its record saved over conn.
void EndFailed(holdra::IConnection& conn, M& rec, const std::string& cause,
               const std::function<void(const std::string&)>& print) {
  print(cause);
  if (Error e = eng::MarkGenerateFailed(conn, rec, cause)) {
    print("generate data: the run's end could not be recorded: " + e.Text());
  }
}

// Calls fn; an exception is a failure like any other.
Error Guarded(const std::function<Error()>& fn) {
  try {
    return fn();
  } catch (const std::exception& ex) {
    return Error::New(std::string("stopped: ") + ex.what());
  } catch (...) {
    return Error::New("stopped by an unexpected failure");
  }
}

}  // namespace

void GenerateWith(const Settings& settings, M& rec) {
  auto print = [&settings](const std::string& line) {
    if (settings.print) {
      settings.print(line);
    } else {
      toolkit::Println(line);
    }
  };

  Outcome<std::shared_ptr<holdra::IConnection>> made{nullptr, Error::New("no connection")};
  if (settings.connect) {
    try {
      made = settings.connect();
    } catch (const std::exception& ex) {
      made = {nullptr, Error::New(ex.what())};
    }
  }
  if (made.err || !made.value) {
    // Without its own connection the run cannot work: it ends at once,
    // failed, so that its record does not refuse every later trigger.
    const std::string cause = made.err ? made.err.Text() : "no connection";
    config::StdLog(cause);
    rec.Set("status", Value(eng::kGenerateFailed));
    rec.Set("error", Value("generate data: cannot connect: " + cause));
    if (!settings.fallback) {
      print("generate data: the run's end could not be recorded: no connection");
    } else if (Error e = eng::SaveGenerateLog(*settings.fallback, rec)) {
      print("generate data: the run's end could not be recorded: " + e.Text());
    }
    return;
  }
  holdra::IConnection& conn = *made.value;
  // A progress save that fails (a full disk) stops the run: no later piece
  // starts, and what it built is not put in place.
  std::mutex saveMu;
  Error saveFailed;
  auto save = [&conn, &rec, &saveMu, &saveFailed] {
    Error e = eng::SaveGenerateLog(conn, rec);
    std::lock_guard lock(saveMu);
    if (e && !saveFailed) saveFailed = e;
  };
  auto stopped = [&saveMu, &saveFailed] {
    std::lock_guard lock(saveMu);
    return bool(saveFailed);
  };
  auto endStopped = [&] {
    EndFailed(conn, rec,
              "generate data: the run's record could not be saved: " + saveFailed.Text() +
                  "; the new collections were not put in place",
              print);
    conn.Close();
  };
  auto mongo = std::dynamic_pointer_cast<holdra::mongo::Connection>(made.value);
  std::shared_ptr<docstore::Session> shared = mongo ? mongo->SharedSession() : nullptr;
  const std::string database = shared ? mongo->DatabaseName(shared) : std::string();
  auto release = [&](const std::vector<std::string>& colls) {
    if (settings.release && !colls.empty() && !database.empty()) settings.release(database, colls);
  };

  // The pages read the collections of the previous run until this one has
  // ended: the stages and programs build their twins, put in place together
  // at the end.
  if (!shared) {
    EndFailed(conn, rec, "generate data: the connection has no database session", print);
    conn.Close();
    return;
  }
  if (settings.pageIndexes) {
    // The raw records are the import's; an index that cannot be declared
    // only leaves their queries to scans.
    if (Error e = EnsurePageIndexes(*shared, database, kRawRecords, std::string(kRawRecords))) {
      print(std::string("generate data: the query indexes of ") + kRawRecords + ": " + e.Text());
    }
  }
  for (std::string_view coll : kEmptiedCollections) {
    if (Error e = MakeTwin(*shared, database, coll, settings.pageIndexes)) {
      EndFailed(conn, rec, "generate data: preparing " + TwinOf(coll) + ": " + e.Text(), print);
      conn.Close();
      return;
    }
  }
  rec.Set("totalprocess", Value(kTotalProcess));
  save();
  if (stopped()) return endStopped();

  // The pieces after the emptying, in the order their lines and progress
  // are recorded: the stages, the programs, the rebuild.
  struct Piece {
    const Stage* stage = nullptr;
    const Program* program = nullptr;
    std::vector<int> after;
    // Its number in the record; 0: none saved (the rebuild).
    int number = 0;
    bool alone = false;
  };
  std::vector<Piece> pieces;
  // The raw records' count, for the stages alone only from a size: counted
  // once, when one asks (-1: the count failed, and those stay alone).
  std::optional<std::int64_t> rawCount;
  auto countRaw = [&]() -> std::int64_t {
    if (!rawCount) {
      auto counted = shared->Count(database, kRawRecords, M());
      rawCount = counted.err ? -1 : counted.value;
    }
    return *rawCount;
  };
  for (const Stage& s : settings.steps) {
    const bool alone = edition::engines::run::AloneAtCount(s.alone, s.aloneFrom, countRaw);
    pieces.push_back({&s, nullptr, s.after, s.number, alone});
  }
  for (const Program& p : settings.programs) pieces.push_back({nullptr, &p, p.after, p.number, false});
  if (settings.rebuild) pieces.push_back({nullptr, nullptr, settings.rebuildAfter, 0, false});
  const std::size_t n = pieces.size();
  // Positions of the earlier pieces each waits for.
  std::vector<std::vector<std::size_t>> waits(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int number : pieces[i].after) {
      for (std::size_t j = 0; j < i; ++j) {
        if (pieces[j].number == number) waits[i].push_back(j);
      }
    }
  }
  std::size_t programsLeft = settings.programs.size();

  // The programs reach an embedded database through this process: served
  // from the first program's start until the last has ended.
  std::mutex frontMu;
  std::unique_ptr<docstore::wire::Server> front;
  std::shared_ptr<docstore::Session> frontSession;
  auto startFront = [&](std::vector<std::string>& lines) {
    std::lock_guard lock(frontMu);
    if (settings.wireSocket.empty() || front || frontSession) return;
    frontSession = shared ? shared->Clone() : nullptr;
    if (!frontSession) return;
    std::error_code ec;
    fs::create_directories(fs::path(settings.wireSocket).parent_path(), ec);
    front = std::make_unique<docstore::wire::Server>();
    // A failure leaves the programs to find the database on their own (for
    // example through a front another run already serves on this socket).
    if (Error e = front->Start(frontSession, settings.wireSocket)) {
      lines.push_back("database socket " + settings.wireSocket + " not served: " + e.Text());
    }
  };
  auto stopFront = [&] {
    std::lock_guard lock(frontMu);
    if (front) front->Stop();
    front.reset();
    if (frontSession) frontSession->Close();
    frontSession.reset();
  };

  // Runs piece i (on the caller's thread or one of its own); its lines go
  // to `lines`.
  auto work = [&](std::size_t i, std::vector<std::string>& lines) {
    const Piece& piece = pieces[i];
    if (const Stage* s = piece.stage) {
      const std::string head = "generate data step " + std::to_string(s->number) + " " + s->name + ": ";
      if (!s->work) {
        lines.push_back(head + (s->missing.empty() ? std::string("not built") : s->missing));
      } else {
        // What the stage uses stays loaded until it ends.
        const std::shared_ptr<void> held = settings.hold ? settings.hold() : nullptr;
        if (Error e = Guarded(s->work)) lines.push_back(head + e.Text());
      }
      release(s->writes);
    } else if (const Program* p = piece.program) {
      startFront(lines);
      fs::path path(settings.programFolder);
      for (const std::string& part : p->path) path /= part;
      // From an argument vector, never through a shell; no arguments.
      eng::run::ProgramResult r;
      try {
        r = eng::run::RunProgram({path.string()});
      } catch (const std::exception& ex) {
        r.err = Error::New(std::string("stopped: ") + ex.what());
      }
      lines.push_back(p->label + " " + Trimmed(r.output));
      if (r.err) lines.push_back("generate data program " + path.string() + ": " + r.err.Text());
      release(p->writes);
    } else {
      // The collections only the hand-run routes write, rebuilt while the
      // run still holds the edition, so pages never show the previous run's
      // data.
      Error e = Guarded(settings.rebuild);
      lines.push_back("generate data hand-run rebuilds: " + (e ? e.Text() : std::string("success")));
      release(settings.rebuildWrites);
    }
  };

  // The pieces' places for the run engine's scheduler: one after another
  // in their order, or side by side as each waits for the pieces before it
  // named in its `after`, those marked alone with nothing beside them, the
  // programs first, as many at once as the settings allow.
  const unsigned atOnce = std::max(settings.atOnce, 1u);
  eng::run::SideBySide plan;
  plan.waits.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    eng::run::ItemWaits& w = plan.waits[i];
    if (atOnce == 1 || pieces[i].alone) {
      w.place = eng::run::Place::Alone;
    } else {
      w.place = pieces[i].program ? eng::run::Place::Program : eng::run::Place::Beside;
      w.after = waits[i];
    }
  }
  plan.stepsAtOnce = plan.programsAtOnce = plan.allAtOnce = atOnce;
  std::vector<std::vector<std::string>> lines(n);
  std::mutex programsMu;
  plan.work = [&](std::size_t i) {
    work(i, lines[i]);  // what it freed goes back as it ends (RunSideBySide)
    if (!pieces[i].program) return;
    bool last = false;
    {
      std::lock_guard lock(programsMu);
      last = --programsLeft == 0;
    }
    if (last) stopFront();
  };
  plan.record = [&](std::size_t i) {
    for (const std::string& line : lines[i]) print(line);
    if (pieces[i].number > 0) {
      rec.Set("processed", Value(static_cast<std::int64_t>(pieces[i].number)));
      save();
    }
  };
  plan.begin = [&](std::size_t) { return !stopped(); };
  plan.alone = [&](std::size_t i) {
    if (stopped()) return false;
    plan.work(i);
    plan.record(i);
    return !stopped();
  };
  (void)eng::run::RunSideBySide(plan);
  stopFront();
  if (stopped()) return endStopped();

  std::vector<docstore::CollectionMove> moves;
  for (std::string_view coll : kEmptiedCollections) moves.push_back({TwinOf(coll), std::string(coll)});
  // Alone under the publish guard: a page's request reading several of
  // them finds them all of the previous run or all of this one.
  auto moved = [&] {
    const toolkit::PublishGuard::Alone alone = toolkit::PublishGuard::Shared().Publish();
    if (alone.Late() > 0) {
      print("generate data: " + std::to_string(alone.Late()) +
            " requests still reading; the new collections put in place beside them");
    }
    return shared->RenameCollections(database, moves);
  }();
  if (moved.err) {
    EndFailed(conn, rec, "generate data: putting the new collections in place: " + moved.err.Text(), print);
    conn.Close();
    return;
  }

  rec.Set("status", Value(eng::kGenerateDone));
  rec.Set("processed", Value(kTotalProcess));
  save();
  if (settings.finished && !database.empty()) settings.finished(database);
  conn.Close();
}

namespace {

std::mutex g_afterRunsMu;
std::vector<AfterRunPart>& AfterRunsSlot() {
  static std::vector<AfterRunPart> parts;
  return parts;
}
std::vector<AfterRunPart> AfterRuns() {
  std::lock_guard lk(g_afterRunsMu);
  return AfterRunsSlot();
}

}  // namespace

void PrepareAfterRuns(std::vector<AfterRunPart> parts) {
  std::lock_guard lk(g_afterRunsMu);
  AfterRunsSlot() = std::move(parts);
}

void FoldAfterRuns(const eng::ConnectFn& connect, std::string label) {
  std::vector<edition::analysis::ConnectedPart> parts;
  for (AfterRunPart& part : AfterRuns()) {
    parts.push_back([part = std::move(part)](const std::shared_ptr<holdra::IConnection>& conn) {
      part(conn.get());
    });
  }
  if (parts.empty()) return;
  edition::analysis::FoldOnOwnConnections(
      std::move(parts),
      [connect]() -> std::shared_ptr<holdra::IConnection> {
        auto conn = connect();
        return conn.err ? nullptr : conn.value;
      },
      std::move(label));
}

Settings EditionSettings(const edition::BaseController& base, const std::string& path) {
  Settings s;
  const edition::EditionProfile* profile = &base.Profile();
  s.connect = [profile] { return edition::PrepareConnection(*profile); };
  s.fallback = base.Ctx.Connection;
  s.programFolder = path.empty() ? config::Wd() : path;
  s.wireSocket = eng::run::EmbeddedSocketPath(config::ReadConfig(profile->Name).Get("host"),
                                              s.programFolder);
  s.pageIndexes = PageIndexesServed(config::ReadConfig(profile->Name).Get("host"));
  s.steps = Steps(base);
  s.programs = Programs();
  s.rebuild = [&base] { return generate::RebuildHandRunCollections(base); };
  s.rebuildAfter = {1};
  s.atOnce = kEditionAtOnce;
  for (const std::string& route : eng::handrun::ViewRebuildRoutes())
    s.rebuildWrites.push_back(eng::handrun::ViewRebuildTarget(route));
  // What the run writes is read by the pages after it, not by the run: the
  // embedded store need not keep it decoded meanwhile. Once the run has
  // ended, the store's write-ahead log is cut back and what only the run used
  // is kept decoded for it no longer.
  s.release = [](const std::string& database, const std::vector<std::string>& colls) {
    (void)docstore::embedded::Unload(database, colls);
  };
  s.hold = [] { return docstore::embedded::HoldWhatIsUsed(); };
  s.finished = [profile](const std::string& database) {
    docstore::embedded::CutLog(database);
    docstore::embedded::UnloadAllAndHandBack(database);
    // What the pages ask first, made once the run has published its
    // records, beside the run's end.
    FoldAfterRuns([profile] { return edition::PrepareConnection(*profile); });
  };
  return s;
}

// ---- the trigger ----

Error TriggerRun(eng::RunGuard& guard, holdra::IConnection& conn, eng::ConnectFn connect,
                    eng::RunBody body, std::string path) {
  // An import running in this process holds the run back (the guard
  // counts them); a record left at status 1 by a failed save does not.
  auto create = [&conn](M& rec) -> Error {
    if (Error e = eng::MarkUploadsGenerated(conn)) return e;
    rec = eng::NewGenerateLog();
    (void)eng::SaveGenerateLog(conn, rec);  // the run's own first save writes it again
    return {};
  };
  return guard.StartRun(std::move(connect), create, std::move(body), std::move(path));
}

// ---- the routes ----

Value DoGenerate(edition::BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Process Data", "Process Generate Data", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  // A run replaces what every user sees: administrators only.
  if (!edition::routes::IsAdministrator(k)) {
    route.Result().Message = edition::routes::kAdministratorRequired;
    return route.Answer();
  }
  if (!base.Ctx.Connection) {
    route.Result().Message = "get data found : Connection is not open";
    return route.Answer();
  }
  const edition::EditionProfile* profile = &base.Profile();
  const edition::BaseController* b = &base;
  Error e = TriggerRun(
      eng::RunGuardOf(*profile), *base.Ctx.Connection,
      [profile] { return edition::PrepareConnection(*profile); },
      [b](M& rec, const std::string& path) {
        GenerateWith(EditionSettings(*b, path), rec);
        return Error();
      },
      base.Path);
  if (e) {
    route.Result().Message = e.Text();
    return route.Answer();
  }
  route.Result().IsError = false;
  route.Result().Message = "Data Generated Run";
  return route.Answer();
}


}  // namespace ed2016::run
