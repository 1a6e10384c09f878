/*
 * Keeps the stored record of a regeneration run in step with what this process knows about the
 * run, and keeps runs and imports from overlapping. StartRun claims the guard through BeginRun,
 * saves the new record in its create step, then hands the body to a background task that ends by
 * recording the outcome and releasing the ticket. An end that the store refuses is kept in memory
 * and saved again before the next run or when the active run is read. One mutex covers the run
 * flag, import count, rebuild label and unsaved ends; a second covers only the task list. Start-up
 * marking has to come before any run starts, since it treats every record still active as left
 * behind.
 */
#include "edition/engines/progress.h"

#include <exception>
#include <functional>
#include <map>
#include <utility>

#include "edition/engines/run/run.h"
#include "edition/wiring/wiring.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "toolkit/heavywork.h"

namespace edition::engines {

using toolkit::Error;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

namespace {

holdra::Filter StatusIs(std::int64_t status) {
  return holdra::Filter{"status", "$eq", Value(status)};
}

}  // namespace

// ---- the record ----

M NewGenerateLog() {
  return M{
      {"_id", Value(toolkit::RandomString(32))}, {"startdate", Value(toolkit::Time::Now())},
      {"enddate", Value(std::string())},         {"totalprocess", Value(kGenerateInitialTotal)},
      {"processed", Value(std::int64_t(0))},     {"status", Value(kGenerateActive)}};
}

// The error is held until the query is closed, so a failed save closes it too.
Error SaveGenerateLog(holdra::IConnection& conn, const M& rec) {
  auto q = conn.NewQuery();
  q->From(std::string(kGenerateLogCollection))->Save();
  Error e = q->Exec(M{{"data", Value(rec)}});
  q->Close();
  return e;
}

// An empty result is a normal answer here, unlike in ReadGenerateLogById, where a missing record
// comes back as an error.
Outcome<std::optional<M>> ReadActiveGenerateLog(holdra::IConnection& conn) {
  auto q = conn.NewQuery();
  auto c =
      q->From(std::string(kGenerateLogCollection))->Where(StatusIs(kGenerateActive))->Cursor(M());
  if (c.err) {
    q->Close();
    return {std::nullopt, c.err};
  }
  Value out{M::Make()};
  Error e = c.value->Fetch(out, 1, false);
  c.value->Close();
  q->Close();
  if (e) {
    // The match is on the error's text, so "no run is active" depends on the wording "Not found"
    // staying in it; any other text is passed on as a real failure.
    if (e.Text().find("Not found") != std::string::npos) return {std::nullopt, {}};
    return {std::nullopt, e};
  }
  return {out.ToMap(), {}};
}

Outcome<M> ReadGenerateLogById(holdra::IConnection& conn, const std::string& id) {
  auto q = conn.NewQuery();
  auto c = q->From(std::string(kGenerateLogCollection))
               ->Where(holdra::Filter{"_id", "$eq", Value(id)})
               ->Cursor(M());
  if (c.err) {
    q->Close();
    return {M(), c.err};
  }
  Value out{M::Make()};
  Error e = c.value->Fetch(out, 1, false);
  c.value->Close();
  q->Close();
  if (e) return {M(), e};
  return {out.ToMap(), {}};
}

namespace {

Outcome<std::int64_t> CountGenerateLogsAt(holdra::IConnection& conn, std::int64_t status) {
  auto q = conn.NewQuery();
  auto c = q->From(std::string(kGenerateLogCollection))->Where(StatusIs(status))->Cursor(M());
  if (c.err) {
    q->Close();
    return {0, c.err};
  }
  std::int64_t n = c.value->Count();
  c.value->Close();
  q->Close();
  return {n, {}};
}

}  // namespace

Outcome<std::int64_t> CountActiveGenerateLogs(holdra::IConnection& conn) {
  return CountGenerateLogsAt(conn, kGenerateActive);
}

bool PrepareAtStartAfterAFinishedRun(holdra::IConnection& conn, std::string_view edition,
                                     const std::function<void()>& prepare) {
  auto done = CountGenerateLogsAt(conn, kGenerateDone);
  if (done.err) {
    toolkit::Println(std::string(edition) + " preparations at start:", done.err.Text());
    return false;
  }
  if (done.value == 0) return false;
  toolkit::Println(std::string(edition) +
                   ": the pages' first asks are prepared in the background over the last finished run's data");
  prepare();
  return true;
}

// rec is changed before the save, so after a failed save the caller still holds the failed end and
// can keep it for another try.
Error MarkGenerateFailed(holdra::IConnection& conn, M& rec, std::string_view cause) {
  rec.Set("status", Value(kGenerateFailed));
  rec.Set("error", Value(std::string(cause)));
  return SaveGenerateLog(conn, rec);
}

// The rows are read in full before the first one is changed. The loop stops at the first error and
// returns the count so far: with three records and a failed save on the second, the result is 1
// plus the error. Records already marked are no longer at status 1, so a later call takes up only
// the rest.
Outcome<std::int64_t> MarkInterruptedRuns(holdra::IConnection& conn) {
  auto q = conn.NewQuery();
  auto c =
      q->From(std::string(kGenerateLogCollection))->Where(StatusIs(kGenerateActive))->Cursor(M());
  if (c.err) {
    q->Close();
    return {0, c.err};
  }
  std::vector<M> rows;
  Error e = holdra::FetchInto(*c.value, rows, 0, true);
  q->Close();
  if (e) return {0, e};
  std::int64_t marked = 0;
  for (M& rec : rows) {
    // A list under the plan key is what tells a run cut off during its swap from one cut off
    // earlier; only the first kind can end as done.
    if (rec.Get(run::kSwapPlanKey).AsList()) {
      // The swap had begun: it is finished (rolled forward), so that the
      // published collections all come from this run.
      auto* mc = dynamic_cast<holdra::mongo::Connection*>(&conn);
      // Only a mongo connection yields a session. With any other kind the function returns here
      // and the record stays at status 1.
      auto session = mc ? mc->SharedSession() : nullptr;
      if (!session) return {marked, Error::New("the connection gives no collection commands")};
      auto moved = run::FinishRecordedSwap(*session, mc->DatabaseName(session), rec);
      if (moved.err) return {marked, Error::New("finishing the run's swap: " + moved.err.Text())};
      rec.Set("status", Value(kGenerateDone));
      // Makes the progress read as complete, for example 12 of 12 when the total is still the
      // initial one.
      rec.Set("processed", rec.Get("totalprocess"));
      rec.Set("swapfinishedatstart", Value(true));
      if (Error se = SaveGenerateLog(conn, rec)) return {marked, se};
      ++marked;
      continue;
    }
    rec.Set("status", Value(kGenerateInterrupted));
    rec.Set("error", Value(std::string(kInterruptedText)));
    if (Error se = SaveGenerateLog(conn, rec)) return {marked, se};
    ++marked;
  }
  return {marked, {}};
}

void MarkAtStart(const EditionProfile& profile, std::string_view collection, std::string_view what,
                 const std::function<Outcome<std::int64_t>(holdra::IConnection&)>& mark) {
  auto conn = PrepareConnection(profile);
  if (conn.err) {
    toolkit::Println(std::string(collection) + " check at start:", conn.err.Text());
    return;
  }
  // The connection is closed before the result is looked at, so both outcomes share one close. A
  // count of 0 prints nothing.
  auto r = mark(*conn.value);
  conn.value->Close();
  if (r.err) {
    toolkit::Println(std::string(collection) + " check at start:", r.err.Text());
  } else if (r.value > 0) {
    toolkit::Println(toolkit::Sprintf("%s: %d %s marked interrupted", std::string(collection), r.value,
                                      std::string(what)));
  }
}

void MarkInterruptedRunsAtStart(const EditionProfile& profile) {
  MarkAtStart(profile, "GenerateLog", "run(s) left active", MarkInterruptedRuns);
}

// ---- tickets ----

ImportTicket& ImportTicket::operator=(ImportTicket&& o) noexcept {
  // Without the self-check, Release would end the import and clear the very pointer about to be
  // taken. The ticket held before is released first, so its import is counted out.
  if (this != &o) {
    Release();
    guard_ = o.guard_;
    o.guard_ = nullptr;
  }
  return *this;
}

// Clearing the pointer makes a second call do nothing, so an early release followed by the
// destructor lowers the count once. EndImport locks the guard's mutex, so a held ticket must not
// be released by code that already holds that lock.
void ImportTicket::Release() {
  if (guard_) guard_->EndImport();
  guard_ = nullptr;
}

RunTicket& RunTicket::operator=(RunTicket&& o) noexcept {
  if (this != &o) {
    Release();
    guard_ = o.guard_;
    o.guard_ = nullptr;
  }
  return *this;
}

void RunTicket::Release() {
  if (guard_) guard_->EndRun();
  guard_ = nullptr;
}

// ---- the guard ----

RunGuard::~RunGuard() { JoinAll(); }

// Imports are counted rather than flagged, so several may run side by side; a run has to wait
// until the count is back to 0.
Outcome<ImportTicket> RunGuard::BeginImport() {
  std::lock_guard lock(mu_);
  if (runActive_) return {ImportTicket(), Error::New(std::string(kGenerateRunningMessage))};
  ++imports_;
  // Imports and runs take the cores while they last: what waits for them
  // (the answers made after a run) gives way meanwhile.
  toolkit::HeavyWorkBegan();
  return {ImportTicket(this), {}};
}

// Both callbacks run with mu_ held, and the mutex is not recursive, so neither may call a guard
// method that locks it, such as RunActive or BeginImport. An active run is reported ahead of a
// running import when both would refuse.
Outcome<RunTicket> RunGuard::BeginRun(const std::function<Outcome<std::int64_t>()>& countActive,
                                      const std::function<Error()>& create) {
  std::lock_guard lock(mu_);
  if (runActive_) return {RunTicket(), Error::New(std::string(kActiveGenerateMessage))};
  if (countActive) {
    Outcome<std::int64_t> n = countActive();
    if (n.err) return {RunTicket(), n.err};
    if (n.value != 0) return {RunTicket(), Error::New(std::string(kActiveGenerateMessage))};
  }
  if (imports_ > 0) return {RunTicket(), Error::New(std::string(kImportRunningMessage))};
  if (create) {
    if (Error e = create()) return {RunTicket(), e};
  }
  // Set only after create has succeeded, so a failed create leaves the guard free for the next
  // request.
  runActive_ = true;
  toolkit::HeavyWorkBegan();
  return {RunTicket(this), {}};
}

// Whether a run is active is this process's knowledge (runActive_): a
// record left at status 1 by a save that failed (a full disk) must not
// refuse every later run until a restart, whose start-up marks such
// records interrupted.
Outcome<RunTicket> RunGuard::BeginRebuild(std::string label) {
  // The label is written in the create step, which a refusal never reaches, so a refused rebuild
  // leaves the label of the current one untouched.
  auto ticket = BeginRun(
      nullptr,
      [this, &label] {
        rebuild_ = std::move(label);  // under the guard's lock
        return Error();
      });
  return ticket;
}

std::string RunGuard::RebuildLabel() const {
  std::lock_guard lock(mu_);
  return rebuild_;
}

// Returns once the task is spawned, so the caller sees only a refusal or an error from create; a
// failure of the body goes into the record instead.
Error RunGuard::StartRun(ConnectFn connect,
                         const std::function<Error(M& rec)>& create, RunBody body,
                         std::string path) {
  // The end of an earlier run the store did not take goes in first.
  bool pending = false;
  {
    std::lock_guard lock(mu_);
    pending = !unsavedEnds_.empty();
  }
  // Connecting and saving happen outside the lock, since SaveUnsavedEnds takes mu_ itself. A
  // failed connection does not stop the new run; the ends stay kept.
  if (pending && connect) {
    auto c = connect();
    if (!c.err && c.value) {
      SaveUnsavedEnds(*c.value);
      c.value->Close();
    }
  }
  M rec;
  auto ticket = BeginRun(nullptr, [&] { return create(rec); });
  if (ticket.err) return ticket.err;
  // Spawn takes a std::function, which needs a copyable callable, and a ticket can only be moved,
  // so it is shared through a pointer.
  auto held = std::make_shared<RunTicket>(std::move(ticket.value));
  Spawn([this, held, rec, connect = std::move(connect), body = std::move(body),
         path = std::move(path)]() mutable {
    // The unsaved end is kept before the ticket is released, so whoever finds the guard free can
    // already learn of it through EndUnsaved.
    if (!RunBodyAndRecord(body, connect, rec, path)) KeepUnsavedEnd(rec);
    held->Release();
  });
  return {};
}

void RunGuard::KeepUnsavedEnd(const M& rec) {
  std::lock_guard lock(mu_);
  unsavedEnds_[rec.GetString("_id")] = rec;
}

// Works on a copy so that the guard is not locked during database calls. Each end is dropped only
// after its own save: if the first of two is refused, the second is still tried and removed.
void RunGuard::SaveUnsavedEnds(holdra::IConnection& conn) {
  std::map<std::string, M> ends;
  {
    std::lock_guard lock(mu_);
    ends = unsavedEnds_;
  }
  for (const auto& [id, rec] : ends) {
    if (SaveGenerateLog(conn, rec)) continue;  // kept for the next try
    std::lock_guard lock(mu_);
    unsavedEnds_.erase(id);
  }
}

bool RunGuard::EndUnsaved(const std::string& id) const {
  std::lock_guard lock(mu_);
  return unsavedEnds_.count(id) > 0;
}

// Saving comes first, so an end the store now accepts is no longer found as active. If it is
// refused again, the record read still says status 1, and its "_id" among the unsaved ends shows
// that the run is over.
Outcome<std::optional<M>> ReadActiveRun(RunGuard& guard, holdra::IConnection& conn) {
  guard.SaveUnsavedEnds(conn);
  auto active = ReadActiveGenerateLog(conn);
  if (!active.err && active.value && guard.EndUnsaved(active.value->GetString("_id"))) {
    return {std::nullopt, {}};
  }
  return active;
}

bool RunBodyAndRecord(const RunBody& body, const ConnectFn& connect, M& rec,
                      const std::string& path) {
  Error failure;
  try {
    failure = body ? body(rec, path) : Error::New("no regeneration run is built");
  } catch (const std::exception& ex) {
    failure = Error::New(std::string("regeneration run stopped: ") + ex.what());
  } catch (...) {
    failure = Error::New("regeneration run stopped");
  }
  // Starts as an error so that an empty connect takes the same path below as a connection that
  // failed.
  Outcome<std::shared_ptr<holdra::IConnection>> c{nullptr, Error::New("no connection")};
  if (!failure) {
    // The body saved its end itself; when that save failed (a full disk)
    // the stored record still says active: its end is saved once more.
    if (!connect) return true;
    c = connect();
    if (c.err || !c.value) return rec.GetInt("status") != kGenerateActive;
    bool recorded = true;
    auto stored = ReadGenerateLogById(*c.value, rec.GetString("_id"));
    if (!stored.err && stored.value.GetInt("status") == kGenerateActive) {
      // Two cases meet here. If rec is still at 1, the body returned without setting an end and
      // the run is marked failed; if rec is at 3 while the store says 1, only the last save was
      // lost and rec is stored as it is.
      Error e = rec.GetInt("status") == kGenerateActive
                    ? MarkGenerateFailed(*c.value, rec, "the run ended without recording its end")
                    : SaveGenerateLog(*c.value, rec);
      if (e) toolkit::Println("generate data: the run's end could not be recorded:", e.Text());
      recorded = !e;
    }
    c.value->Close();
    return recorded;
  }
  toolkit::Println("generate data failed:", failure.Text());
  // Set before connecting, so that when no connection can be made, the rec that StartRun keeps
  // already holds status 4 and the cause.
  rec.Set("status", Value(kGenerateFailed));
  rec.Set("error", Value(failure.Text()));
  if (connect) c = connect();
  if (c.err || !c.value) {
    toolkit::Println("generate data: the failure could not be recorded:",
                     c.err ? c.err.Text() : std::string("no connection"));
    return false;
  }
  Error e = MarkGenerateFailed(*c.value, rec, failure.Text());
  if (e) toolkit::Println("generate data: the failure could not be recorded:", e.Text());
  c.value->Close();
  return !e;
}

bool RunGuard::RunActive() const {
  std::lock_guard lock(mu_);
  return runActive_;
}

int RunGuard::ImportsRunning() const {
  std::lock_guard lock(mu_);
  return imports_;
}

void RunGuard::EndImport() {
  std::lock_guard lock(mu_);
  // Returning at 0 keeps the count from going negative and the heavy-work calls paired with those
  // of BeginImport.
  if (imports_ == 0) return;
  --imports_;
  toolkit::HeavyWorkEnded();
}

// Serves runs and rebuilds alike, which is why the label is cleared here too.
void RunGuard::EndRun() {
  std::lock_guard lock(mu_);
  if (runActive_) toolkit::HeavyWorkEnded();
  runActive_ = false;
  rebuild_.clear();
}

void RunGuard::Reap() {
  // Called with tasksMu_ held: joins the tasks that have ended.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // Only tasks whose flag is set are joined, so Spawn does not wait for work still going on.
    if (*it->done) {
      if (it->thread.joinable()) it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

// Ended tasks are cleared on each call, which keeps the list from growing with every run and
// import.
void RunGuard::Spawn(std::function<void()> fn) {
  std::lock_guard lock(tasksMu_);
  Reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  Task t;
  t.done = done;
  t.thread = std::jthread([fn = std::move(fn), done]() {
    // An exception leaving a thread's function would terminate the whole process.
    try {
      fn();
    } catch (...) {
      toolkit::Println("background task stopped by an unexpected failure");
    }
    done->store(true);
  });
  tasks_.push_back(std::move(t));
}

// The list is taken out under the lock and joined without it, so a task being waited for can still
// call Spawn. A task added after the swap is left for the next call. Must not be called from one
// of the guard's own tasks, which would then wait for itself.
void RunGuard::JoinAll() {
  std::list<Task> taken;
  {
    std::lock_guard lock(tasksMu_);
    taken.swap(tasks_);
  }
  for (Task& t : taken) {
    if (t.thread.joinable()) t.thread.join();
  }
}

// The map is never deleted, so the guards' destructors do not run at exit and do not join
// anything. Each guard sits behind its own pointer, so a returned reference stays valid as more
// editions are added.
RunGuard& RunGuardOf(const EditionProfile& profile) {
  static std::mutex mu;
  static auto* guards = new std::map<std::string, std::unique_ptr<RunGuard>, std::less<>>();
  std::lock_guard lock(mu);
  auto& g = (*guards)[profile.Name];
  if (!g) g = std::make_unique<RunGuard>();
  return *g;
}

}  // namespace edition::engines
