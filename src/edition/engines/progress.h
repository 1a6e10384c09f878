// Bookkeeping of the regeneration run: the "GenerateLog" record that the
// upload page polls, and the per-edition guard that keeps runs and imports
// apart.
//
// The guard is the one meeting point of the trigger, the run and the import:
//
//   - an import holds an ImportTicket while its task runs; BeginImport is
//     refused while a run is active;
//   - the trigger asks BeginRun, which, under the guard's lock, refuses while
//     a run is active (in this process or as a "GenerateLog" record at
//     status 1) or an import is running, and otherwise calls the trigger's
//     own `create` step (mark the finished imports, save the new record)
//     before anyone else can ask;
//   - the run holds the RunTicket until it ends; StartRun does all of this
//     and runs the edition's run body on a background task of the guard.
//
// A run body updates the record as it goes (SaveGenerateLog after each
// stage) and sets status 3 itself in its last save. When it returns an
// error, or throws, StartRun's task marks the record failed (status 4 and
// "error") and saves it; when the stored record still says active after a
// body that succeeded (its last save failed), the end is saved again. At start-up MarkInterruptedRuns turns every record
// still at status 1 (a process that died during a run) into status 5.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "edition/base/profile.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace edition::engines {

// ---- the "GenerateLog" record ----

inline constexpr std::string_view kGenerateLogCollection = "GenerateLog";

// Values of "status".
inline constexpr std::int64_t kGenerateActive = 1;       // requested, not ended
inline constexpr std::int64_t kGenerateDone = 3;         // every stage ran
inline constexpr std::int64_t kGenerateFailed = 4;       // the run ended with an error
inline constexpr std::int64_t kGenerateInterrupted = 5;  // found active at start-up

// Key of the run record listing staging collections not to publish (the
// run engine's kUnfinishedKey).
inline constexpr std::string_view kUnfinishedImportsKey = "unfinishedimports";

// "totalprocess" as the trigger writes it, before the run sets its own.
inline constexpr std::int64_t kGenerateInitialTotal = 12;

// "error" of a record found active at start-up.
inline constexpr std::string_view kInterruptedText =
    "interrupted: the server stopped during the run";

// A new record as the trigger creates it: "_id" 32 random characters,
// "startdate" now, "enddate" the empty text, "totalprocess" 12, "processed"
// 0, "status" 1 (integers stored as 64-bit integers).
toolkit::M NewGenerateLog();

// Saves the whole record into "GenerateLog" (insert-or-replace by "_id").
toolkit::Error SaveGenerateLog(holdra::IConnection& conn, const toolkit::M& rec);

// The record at status 1, or nothing when no run is active. When several
// are, whichever the database gives first.
toolkit::Outcome<std::optional<toolkit::M>> ReadActiveGenerateLog(holdra::IConnection& conn);

// The record with that "_id".
toolkit::Outcome<toolkit::M> ReadGenerateLogById(holdra::IConnection& conn, const std::string& id);

// Number of records at status 1.
toolkit::Outcome<std::int64_t> CountActiveGenerateLogs(holdra::IConnection& conn);

// Sets "status" 4 and "error" (the cause) in rec and saves it whole.
toolkit::Error MarkGenerateFailed(holdra::IConnection& conn, toolkit::M& rec,
                                  std::string_view cause);

// Start-up: a record at status 1 whose swap had begun (its plan recorded)
// has the swap finished and gets status 3 with "swapfinishedatstart" true;
// every other record at status 1 gets "status" 5 and "error"
// kInterruptedText. Returns how many were marked. Call once per edition,
// after its connection is made and before it serves requests.
toolkit::Outcome<std::int64_t> MarkInterruptedRuns(holdra::IConnection& conn);

// The same over a connection of the edition's own (PrepareConnection),
// printing the outcome on standard output; for the edition's start-up.
void MarkInterruptedRunsAtStart(const EditionProfile& profile);

// The frame of those start-up marks: mark(conn) over a connection of the
// edition's own; a failure prints "<collection> check at start: <error>",
// marked records "<collection>: <n> <what> marked interrupted".
void MarkAtStart(const EditionProfile& profile, std::string_view collection, std::string_view what,
                 const std::function<toolkit::Outcome<std::int64_t>(holdra::IConnection&)>& mark);

// Start-up: when conn's database holds a finished run's data (a record at
// status 3: what is published then comes from a run that ended, since a run
// that fails leaves the previous one's in place, and a swap cut off is
// finished by MarkInterruptedRuns), says so on standard output and calls
// prepare, which hands the preparations the end of a run makes for the
// pages' first asks to the background, so that the server answers while they
// run. A read that fails is printed and prepares nothing. True when prepare
// was called. Call after MarkInterruptedRunsAtStart.
bool PrepareAtStartAfterAFinishedRun(holdra::IConnection& conn, std::string_view edition,
                                     const std::function<void()>& prepare);

// ---- the guard ----

// Messages of the refusals.
inline constexpr std::string_view kActiveGenerateMessage = "Active generate data found";
inline constexpr std::string_view kImportRunningMessage =
    "Data import is running, generate data can start when it has finished";
inline constexpr std::string_view kGenerateRunningMessage =
    "Generate data is running, data can be processed when it has finished";

class RunGuard;

// Held by an import while its task runs; ends the import when destroyed.
class [[nodiscard]] ImportTicket {
 public:
  ImportTicket() = default;
  ImportTicket(ImportTicket&& o) noexcept : guard_(o.guard_) { o.guard_ = nullptr; }
  ImportTicket& operator=(ImportTicket&& o) noexcept;
  ImportTicket(const ImportTicket&) = delete;
  ImportTicket& operator=(const ImportTicket&) = delete;
  ~ImportTicket() { Release(); }
  bool Held() const { return guard_ != nullptr; }
  void Release();

 private:
  friend class RunGuard;
  explicit ImportTicket(RunGuard* g) : guard_(g) {}
  RunGuard* guard_ = nullptr;
};

// Held by a run until it ends; ends the run when destroyed.
class [[nodiscard]] RunTicket {
 public:
  RunTicket() = default;
  RunTicket(RunTicket&& o) noexcept : guard_(o.guard_) { o.guard_ = nullptr; }
  RunTicket& operator=(RunTicket&& o) noexcept;
  RunTicket(const RunTicket&) = delete;
  RunTicket& operator=(const RunTicket&) = delete;
  ~RunTicket() { Release(); }
  bool Held() const { return guard_ != nullptr; }
  void Release();

 private:
  friend class RunGuard;
  explicit RunTicket(RunGuard* g) : guard_(g) {}
  RunGuard* guard_ = nullptr;
};

// The run's work: updates and saves rec as it goes and sets status 3 in its
// last save. path is the controller base's Path. An error (or an exception)
// marks the record failed.
using RunBody = std::function<toolkit::Error(toolkit::M& rec, const std::string& path)>;

// Makes a new connection of the edition's database (for background tasks,
// which never share the routes' connection). The edition's is
// edition::PrepareConnection with its profile; tests give their own.
using ConnectFn = std::function<toolkit::Outcome<std::shared_ptr<holdra::IConnection>>()>;

// Runs body(rec, path) on the calling task. When it returns an error or
// throws, marks rec failed (status 4, "error") over a connection of its own
// from connect; the failure is printed either way. False when the run's end
// could not be stored (rec then holds it).
bool RunBodyAndRecord(const RunBody& body, const ConnectFn& connect, toolkit::M& rec,
                      const std::string& path);

class RunGuard {
 public:
  RunGuard() = default;
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  // Waits for every background task it started.
  ~RunGuard();

  // Refused with kGenerateRunningMessage while a run is active.
  toolkit::Outcome<ImportTicket> BeginImport();

  // Under the guard's lock: refused with kActiveGenerateMessage while a run
  // is active in this process or `countActive` (when given) finds a record
  // at status 1 (its own error is returned as it is); refused with
  // kImportRunningMessage while an import runs; otherwise `create` runs
  // (still under the lock) and, when it returns no error, the run is active
  // until the ticket is released.
  toolkit::Outcome<RunTicket> BeginRun(
      const std::function<toolkit::Outcome<std::int64_t>()>& countActive,
      const std::function<toolkit::Error()>& create);

  // The trigger's whole road: BeginRun (this process's knowledge only) and
  // `create` (which fills and saves rec); then runs
  // body(rec, path) on a background task that holds the ticket. When the
  // body fails, the task marks rec failed over a connection of its own from
  // `connect` and ends the run. Returns BeginRun's refusal, if any.
  toolkit::Error StartRun(ConnectFn connect,
                          const std::function<toolkit::Error(toolkit::M& rec)>& create,
                          RunBody body, std::string path);

  // A hand-run rebuild: refused exactly as the run trigger is (a run or
  // another rebuild active, an import running, in this process), and while its ticket is held the trigger and
  // imports are refused as during a run. label names the rebuild for
  // RebuildLabel until the ticket is released.
  toolkit::Outcome<RunTicket> BeginRebuild(std::string label);
  // The label of the rebuild holding the guard, empty when none does.
  std::string RebuildLabel() const;

  bool RunActive() const;
  int ImportsRunning() const;

  // Ends of this process's runs that the store did not take (a full disk):
  // kept here and saved again before the next run starts and whenever the
  // active run is read (ReadActiveRun), until the store takes them.
  void KeepUnsavedEnd(const toolkit::M& rec);
  void SaveUnsavedEnds(holdra::IConnection& conn);
  // Whether the record of this "_id" is the end of a run of this process
  // that the store has not taken yet.
  bool EndUnsaved(const std::string& id) const;

  // Starts fn on a background task that the guard joins when it is
  // destroyed or in JoinAll (imports use it for their tasks).
  void Spawn(std::function<void()> fn);
  // Waits until every task started so far has ended.
  void JoinAll();

 private:
  friend class ImportTicket;
  friend class RunTicket;
  void EndImport();
  void EndRun();
  void Reap();

  mutable std::mutex mu_;
  bool runActive_ = false;
  std::map<std::string, toolkit::M> unsavedEnds_;  // by "_id"
  std::string rebuild_;
  int imports_ = 0;
  std::mutex tasksMu_;
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Task> tasks_;
};

// The run at status 1 as this process knows it: the ends of its runs kept
// unsaved are saved first, and a record whose end this process keeps (the
// store would not take it yet) is no active run.
toolkit::Outcome<std::optional<toolkit::M>> ReadActiveRun(RunGuard& guard, holdra::IConnection& conn);

// The guard of an edition (one per profile name, made on first use and kept
// until the process ends; call JoinAll on it at shutdown).
RunGuard& RunGuardOf(const EditionProfile& profile);

}  // namespace edition::engines
