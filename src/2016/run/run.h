// The 2016 edition's generation run: the trigger and progress routes of the
// upload page and the run body that the trigger starts in the background.
//
// The bookkeeping (the "GenerateLog" record, the per-edition guard, the
// start-up marks) is the one both editions share (edition/engines/progress.h).
// The body is the 2016 edition's own: it builds its target collections in
// twins (the pages read the previous run's meanwhile) and puts them in place
// together at its end; it calls the eighteen steps, starts the two outside report programs, rebuilds
// the hand-run aggregation collections and ends with status 3; the steps,
// programs and rebuild that read only what is there once the first step
// has joined the raw records run side by side. A failure of any of these is
// logged and passed over.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "edition/base/base.h"
#include "edition/engines/progress.h"
#include "toolkit/error.h"
#include "toolkit/value.h"
#include "wendle/context.h"

namespace holdra {
class IConnection;
}

namespace ed2016::run {

// The collections the run builds anew, in this order: each in its twin
// (generate::Into, made empty with the collection's indexes before the
// first stage; the programs replace theirs whole) and put in place with the
// others once every stage and program has ended.
inline constexpr std::array<std::string_view, 19> kEmptiedCollections = {
    "GroupRawOCIRTranche", "MasterFilter",       "MasterCountry",        "MasterCategory",
    "settingcef",          "SummaryIntra",       "SummaryExternal",      "SummaryInentity",
    "SummaryFTE",          "CEFFTEResource",     "CEFFTEResource2",      "CriticalFTEResource",
    "PopUpDonutFTE",       "PopUpDonutFTECountry", "CEFAssessmentChart", "CEFAssessmentMenu",
    "dataocirtrancereport", "dataocirtrancesummarybox", "GlobalComparison"};

// "totalprocess" once the run has emptied its collections.
inline constexpr std::int64_t kTotalProcess = 20;

// One build step of the run: its number ("processed" once it has ended), its
// name and its work. A step without work is listed but not built here; the
// run logs that and goes on.
struct Stage {
  int number = 0;
  std::string name;
  std::function<toolkit::Error()> work;
  // Why a stage without work does nothing (for the log).
  std::string missing;
  // The collection the stage builds, its twin in a run (let go of after
  // it, see Settings::release).
  std::vector<std::string> writes;
  // In a run of several pieces at once (Settings::atOnce): the numbers of
  // the stages and programs that must have ended before it starts.
  std::vector<int> after;
  // In such a run: starts with no other piece running and no later piece
  // starts before it has ended (for a stage whose working memory is the
  // run's largest).
  bool alone = false;
  // A stage marked alone: alone only when the raw records hold at least
  // this many documents as the run starts (below that it runs beside the
  // others); 0: whatever they hold. A failed count keeps it alone.
  std::int64_t aloneFrom = 0;
};

// The stages 1 to 18 over the edition's controller base. Each waits for the
// first (which joins the raw records every later stage reads), the FTE
// summary (13) also for the three FTE tables it is built from (10 to 12);
// the de-duplicated tranche groups (2), a grouping of every raw record by
// all of its fields, run alone.
std::vector<Stage> Steps(const edition::BaseController& base);

// One outside report program: the stage number, the path parts below the
// program folder and the label of its printed output.
struct Program {
  int number = 0;
  std::vector<std::string> path;
  std::string label;
  // The collection the program writes (the twin of one of the run's).
  std::vector<std::string> writes;
  // As Stage::after.
  std::vector<int> after;
};
// Stages 19 (report join) and 20 (summary box); each reads the raw records
// alone and waits for the first stage.
std::vector<Program> Programs();

// What one run is made of.
struct Settings {
  // Opens the run's own connection.
  edition::engines::ConnectFn connect;
  // Where the record is ended when the run's own connection cannot be made
  // (the edition's shared connection); may be null.
  std::shared_ptr<holdra::IConnection> fallback;
  // Folder below which the outside programs lie.
  std::string programFolder;
  // When not empty, the run's database is served on this Unix socket while
  // the outside programs run (an embedded database lives in this process:
  // the programs reach it there).
  std::string wireSocket;
  // Declares the pages' query indexes (see indexes.h) on the raw records and
  // on each twin before the first stage.
  bool pageIndexes = false;
  std::vector<Stage> steps;
  std::vector<Program> programs;
  // Rebuilds the collections only the hand-run routes write, and those
  // collections (let go of after the rebuild, see release).
  std::function<toolkit::Error()> rebuild;
  std::vector<std::string> rebuildWrites;
  // As Stage::after, for the rebuild.
  std::vector<int> rebuildAfter;
  // The stages, programs and the rebuild run at most this many at once,
  // each as soon as those it waits for (its `after`) have ended, the
  // programs first; 1: one after another in their order, whatever they
  // wait for. The printed lines and the progress saves follow the order of
  // the stages, the programs and the rebuild all the same: a piece's lines
  // are printed and its number saved once every piece before it has ended.
  // The run engine's scheduler places them (edition/engines/run/schedule.h).
  unsigned atOnce = 1;
  // Printed lines; standard output when not set.
  std::function<void(const std::string&)> print;
  // Lets the store drop from its memory what a stage or program wrote (its
  // `writes`; they stay stored), called after it with the run's database.
  // Not set: nothing is let go.
  std::function<void(const std::string& database, const std::vector<std::string>& colls)> release;
  // Keeps what a stage uses loaded while the handle it gives lives: taken
  // before each stage and let go when the stage ends. Not set: nothing held.
  std::function<std::shared_ptr<void>()> hold;
  // Called with the run's database once its end is saved.
  std::function<void(const std::string& database)> finished;
};

// Runs the whole body over rec (the record as the trigger saved it): every
// progress save writes rec whole. Ends with status 3; with status 4 and
// "error" the cause when the run's own connection cannot be made (saved over
// the fallback connection), or when the twins cannot be made or put in
// place (the collections the pages read then stay as they were).
void GenerateWith(const Settings& settings, toolkit::M& rec);

// The settings of the edition's run: PrepareConnection of the base's profile,
// the base's shared connection as fallback, the folder `path` (the
// executable's folder when empty), Steps, Programs and the hand-run rebuild
// (which reads the raw records alone and waits for the first stage), run
// kEditionAtOnce at once.
inline constexpr unsigned kEditionAtOnce = 6;
Settings EditionSettings(const edition::BaseController& base, const std::string& path);

// The trigger: under the edition's guard, refused while a run is active
// (a "GenerateLog" record at status 1, or one in this process) or while an
// import of the edition runs (an "UploadLog" record at status 1, or one held
// in this process); otherwise marks the imported uploads generated, saves a
// new record and runs body on a task of the guard. The error's text is the
// route's answer.
toolkit::Error TriggerRun(edition::engines::RunGuard& guard, holdra::IConnection& conn,
                             edition::engines::ConnectFn connect, edition::engines::RunBody body,
                             std::string path);

// What the end of every run of the edition makes for the pages' first asks,
// in parts that run side by side on the background folds (edition/analysis/
// kept.h), each with a connection of its own, started in the order given.
// Set at start; a later call replaces them.
using AfterRunPart = std::function<void(holdra::IConnection*)>;
void PrepareAfterRuns(std::vector<AfterRunPart> parts);
// Hands the parts set above to the background folds as one job, each part
// with a connection from connect (one whose connection fails makes nothing;
// the routes read when asked); what the end of every run calls, and the
// start over a database a run has filled. label names the job in the server
// log.
void FoldAfterRuns(const edition::engines::ConnectFn& connect,
                   std::string label = "2016 after-run preparations");

// /2016/upload/dogenerate: starts a run (administrators only).
toolkit::Value DoGenerate(edition::BaseController& base, wendle::WebContext& k);

}  // namespace ed2016::run
