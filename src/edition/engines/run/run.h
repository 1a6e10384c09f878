// The regeneration run's engine: walks an edition's item table (steps,
// outside programs, the swap), chooses each source between its staging
// collection and its final collection, prepares staging collections with
// their indexes, records progress in the run's record after every item, and
// at the end moves staging collections into place.
//
// The live run uses it with its plan: it stages everything under
// "<name>_temp" and swaps at its end (the 2016 run's own body shares its
// scheduler, schedule.h).
//
// The swap moves the run's collections together with one call that renames
// each over its target (docstore::Session::RenameCollections): a final name
// never goes missing, and where the store can (the embedded one) a reader
// finds every collection of the previous run or every one of the new run,
// and a failed swap moves none. A derived
// collection is moved only when the last item that writes it ran through and
// left at least one document (a collection that has no final yet is moved
// even when empty); otherwise the previous final collection stays and the
// leftover staging collection is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/value.h"

namespace docstore {
class Session;
}

namespace edition::engines::run {

// A step: takes the collection names of its row, returns a text that tells
// how it ended (see RunPlan::okResults).
using StepFn = std::function<std::string(const std::vector<std::string>& names)>;
using StepTable = std::map<std::string, StepFn, std::less<>>;

// A collection read from its staging twin when that holds a document, else
// from its final collection.
struct Source {
  std::string key;      // name used in the plan ("raw", "fte", ...)
  std::string staging;  // e.g. "RawOCIRTranche_temp"
  std::string final;    // e.g. "RawOCIRTranche"
};

// One index made on a staging collection when the run prepares it.
struct IndexPlan {
  std::string collection;
  std::string name;
  std::vector<std::string> keys;
};

enum class ItemKind {
  Step,         // call a function of the step table
  Program,      // start an outside program and wait for it
  SwapPrepare,  // decide what the swap moves (after probing the last sources)
  SwapMove,     // move the staging collections into place
};

struct Item {
  int number = 0;
  ItemKind kind = ItemKind::Step;
  // Step: the function's name in the step table. Program: its label in
  // messages.
  std::string name;
  // Step: the source keys whose chosen names are passed, in order. Program:
  // the sources it reads, for the schedule (none: every source).
  std::vector<std::string> args;
  // Done before the item, in this order: sources probed, staged sources
  // moved into place (see RunPlan), staging collections prepared, a line
  // printed.
  std::vector<std::string> probe;
  std::vector<std::string> promote;
  std::vector<std::string> prepare;
  std::string printBefore;
  // The staging collections the item writes (for the swap's decision).
  std::vector<std::string> writes;
  // Collections the item writes beside those, under names the swap leaves
  // alone (see RunEnv::release).
  std::vector<std::string> alsoWrites;
  // Program: path parts below the run's program folder, and the label of
  // the printed output line ("<label> <output>").
  std::vector<std::string> programPath;
  std::string outputLabel;
  // Step: never runs beside other items (see RunPlan::stepsAtOnce), for a
  // step whose own working memory is the run's largest.
  bool alone = false;
  // Step marked alone: alone only when the first source it is given holds
  // at least this many documents as the run starts, for a step whose
  // working memory grows with its source (below that it runs beside the
  // others); 0: whatever its source holds.
  std::int64_t aloneFrom = 0;
  // Step: starts before the other waiting items as soon as what it waits
  // for has ended and a place is free, as the programs do (also before
  // earlier steps that probe, see ItemWaits::passes), for a step that runs
  // much longer than the others and reads only the sources it is given.
  bool first = false;
};

struct RunPlan {
  // "totalprocess" while the run goes on.
  std::int64_t totalProcess = 0;
  std::vector<Source> sources;
  // Source keys probed at the start, in order.
  std::vector<std::string> probeAtStart;
  // Collections emptied (documents removed, collection and indexes kept)
  // before the first item.
  std::vector<std::string> emptyFirst;
  // Indexes by staging collection, made when the collection is prepared.
  std::vector<IndexPlan> indexes;
  std::vector<Item> items;
  // Step results that mean the step ran through; any other text is a failure.
  std::set<std::string, std::less<>> okResults = {"success", "oke", "sukses", ""};

  // ---- swap ----
  // Staged extracts (source keys): moved into place when their probe found a
  // document, in this order.
  std::vector<std::string> stagedExtracts;
  // Final names of the collections the items write under "<name>_temp", in
  // the order they are moved.
  std::vector<std::string> derived;
  // The source whose staging gates the report collections, and the report
  // collections' final names (written by the programs under "<name>_temp").
  std::string reportGateSource;
  std::vector<std::string> reports;
  // Steps run side by side, at most this many at once (see ScheduleOf), and
  // as many outside programs beside them: an item starts as soon as every
  // earlier item it depends on has ended and a place is free. It depends on
  // an earlier item that writes (writes, writes beside or prepares) what it
  // reads (the sources it is given or probes) or writes, or that reads what
  // it writes. A step that writes nothing it names changes its sources in
  // place (it writes them); one that moves a source into place writes that
  // source. A program reads the sources it is given, or every source when
  // it is given none. A step marked alone (at its size, see Item::aloneFrom),
  // a program that writes a source's
  // collection, and the swap run with no other item. A failed probe ends
  // the run where it would one item at a time (the earlier items still
  // run, and are recorded): of the later items only steps marked first
  // that write no source (but derived ones' staging collections, dropped
  // at every run's start) and read nothing it probes start before a step
  // that probes (see ItemWaits::passes). Such a step, the programs, the steps marked first
  // and what they wait for start before the other items waiting, and a step
  // that probes may start before earlier items that have not, unless one
  // of them is given or probes a source it probes. The record, the outcomes
  // and the printed lines still follow the items' order. 1: one item at a
  // time.
  unsigned stepsAtOnce = 1;
  // Derived staging collections are dropped at the start, so that steps
  // that add rows one by one never add to a leftover of an earlier run.
  bool dropDerivedStagingFirst = true;
};

// What the run needs from its surroundings.
struct RunEnv {
  // The run's database session (probes, collection commands) and database.
  std::shared_ptr<docstore::Session> db;
  std::string database;
  // Saves the whole run record (after every item). A failed save is
  // printed and the run goes on.
  std::function<toolkit::Error(const toolkit::M& rec)> saveRecord;
  // Folder below which the programs' paths are taken.
  std::string programFolder;
  // When not empty, the database is served on this Unix socket while the
  // outside programs run (for a database held in this process).
  std::string wireSocket;
  // Printed lines; standard output when not set.
  std::function<void(const std::string& line)> print;
  // Lets the store drop the named collections from its memory (they stay
  // stored): called before a step with the collections it prepares, and
  // after a step or program with those it wrote (writes and alsoWrites),
  // never with a source's collections, which later items read. Not set:
  // nothing is let go.
  std::function<void(const std::vector<std::string>& colls)> release;
  // Keeps what a step uses loaded while the handle it gives lives: taken
  // before each step and let go when the step ends, however it ends. Not
  // set: nothing is held.
  std::function<std::shared_ptr<void>()> hold;
};

// How one item ended.
struct ItemOutcome {
  int number = 0;
  std::string name;
  bool ran = false;  // the step exists / the program started
  bool ok = false;   // ran through (step text in okResults; program exit 0)
  std::string text;  // the step's text or the program's output
  std::chrono::nanoseconds elapsed{0};
};

struct RunResult {
  // Set when the run ended early (no connection, failed probe); the record
  // was then not marked finished.
  toolkit::Error err;
  std::vector<ItemOutcome> items;
  std::map<std::string, std::string, std::less<>> chosen;  // source key -> name
  std::vector<std::string> moved;  // final names replaced by the swap
  std::vector<std::string> kept;   // final names the swap left as they were
  int failedItems() const;
};

// Keys of the run's record the engine reads and writes: the staging
// collections it must not publish (a list of names, set by the trigger;
// their final collections stay, listed under "notpublished"), and the swap's
// plan (a list of {"from", "to"}), saved before the swap's first rename.
inline constexpr const char* kUnfinishedKey = "unfinishedimports";
inline constexpr const char* kSwapPlanKey = "swapplan";

// How the run places one item beside the others (see RunPlan::stepsAtOnce).
enum class Place {
  // Starts once what it waits for has ended and one of the steps' places is
  // free.
  Beside,
  // The same, also before earlier items that have not started (unless one
  // of them is given or probes a source it probes); no later item starts
  // before it has, but those that pass (see ItemWaits::passes). Should its
  // probe fail, the earlier items still run.
  InOrder,
  // An outside program: starts once what it waits for has ended and one of
  // the programs' places is free (it runs in a process of its own, beside
  // up to as many steps).
  Program,
  // No other item beside it: every earlier item has ended as it starts, and
  // no later one starts before it has ended.
  Alone,
};

struct ItemWaits {
  // Positions of the earlier items that must have ended before it starts.
  std::vector<std::size_t> after;
  Place place = Place::Beside;
  // A step marked first, placed Beside, that writes no source's collection
  // but the staging collections of derived ones, which every run drops as
  // it starts (RunPlan::dropDerivedStagingFirst): it may start before
  // earlier steps that probe and have not started, unless it is given or
  // probes a source one of them probes. Should such a probe fail, it still
  // runs to its end, unrecorded; what it wrote stays in its staging
  // collections, which no swap moves and the next run drops.
  bool passes = false;
};

// The documents a source holds (by its key), as the run starts.
using SourceDocs = std::function<std::int64_t(const std::string& key)>;

// The plan's items as the run places them, one entry per item in order;
// with stepsAtOnce 1, every item Alone. docs gives the sources' sizes for
// the steps alone from a size (Item::aloneFrom); without it they are alone.
std::vector<ItemWaits> ScheduleOf(const RunPlan& plan, const SourceDocs& docs = {});

// Runs the plan: probes, items in order (progress saved after each), the
// swap, and the final save with "status" 3 and "processed" = totalProcess.
// rec is the run's record; it is changed and saved through env.saveRecord.
RunResult Run(const RunPlan& plan, const StepTable& steps, RunEnv& env, toolkit::M& rec);

// Finishes the swap a run's record planned (kSwapPlanKey), for a process
// that died during it: every planned staging collection still present
// replaces its final collection. Gives the final names moved now.
toolkit::Outcome<std::vector<std::string>> FinishRecordedSwap(docstore::Session& db,
                                                               const std::string& database,
                                                               const toolkit::M& rec);

// The socket path the outside programs look for when the host of the
// configuration is embedded: "<folder>/docstore.sock" where folder is the one
// in "embedded:<folder>" (relative folders below appFolder) or
// "<appFolder>/data"; empty for other hosts.
std::string EmbeddedSocketPath(const std::string& host, const std::string& appFolder);

}  // namespace edition::engines::run
