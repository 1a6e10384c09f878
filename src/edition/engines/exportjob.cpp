/*
 * Runs Excel exports as jobs. RunExportJob saves a record, reads rows through a cursor into
 * memory, writes them to a temporary workbook, renames it and saves the record again under the
 * same id. ExportRunner feeds such jobs, or other export tasks, to worker threads and counts them
 * by owner in running_ and queued_, both guarded by mu_, as are the queue and stopped_. An owner's
 * place moves from queued_ to running_ when a worker takes the job, and ExportHold takes a running
 * place directly. The remaining functions build folders and file names and mark records that an
 * ended process left open.
 */
#include "edition/engines/exportjob.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "edition/base/folders.h"
#include "edition/base/madefiles.h"
#include "edition/engines/progress.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "office/xlsx.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/context.h"
#include "toolkit/fmt.h"
#include "toolkit/memceiling.h"

namespace edition::engines {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Matches the end of the text, so a prefix added by a lower layer does no harm. The size check
// comes first because subtracting from a shorter text would wrap around and make compare throw.
bool IsEndOfRows(const Error& e) {
  const std::string t = e.Text();
  constexpr std::string_view kEnd = "Not found";
  return t.size() >= kEnd.size() && t.compare(t.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

// The record carries its own "_id", so saving it again with changed fields updates the one record.
// The query is closed whether or not Exec failed.
Error SaveRecord(holdra::IConnection& conn, const M& rec) {
  auto q = conn.NewQuery();
  q->From(std::string(kJobCollection))->Save();
  Error e = q->Exec(M{{"data", Value(rec)}});
  q->Close();
  return e;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The cursor of the job's pipeline, or the reason there is none.
struct Opened {
  std::shared_ptr<holdra::IQuery> q;
  std::shared_ptr<holdra::ICursor> cur;
  std::string error;
  // Resets both pointers, so a second call does nothing.
  void Close() {
    if (cur) cur->Close();
    if (q) q->Close();
    cur.reset();
    q.reset();
  }
};

Opened Open(const ExportJob& job) {
  Opened o;
  if (!job.conn) {
    o.error = "109. Cursor Not initialized..";
    return o;
  }
  o.q = job.conn->NewQuery();
  o.q->Command("pipe", Value(job.pipeline))->From(job.collection);
  auto c = o.q->Cursor(M());
  // The missing cursor decides, not the error; the error's text is only appended when there is
  // one.
  if (!c.value) {
    o.error = "109. Cursor Not initialized..";
    if (c.err) o.error += " " + c.err.Text();
    o.q->Close();
    o.q.reset();
    return o;
  }
  o.cur = c.value;
  return o;
}

// Gives one text per entry of job.columns, in that order, so a field listed twice fills two cells
// and a missing one still keeps its place.
std::vector<std::string> Cells(const ExportJob& job, const M& row) {
  std::vector<std::string> out;
  out.reserve(job.columns.size());
  for (const std::string& f : job.columns) {
    out.push_back(job.cell ? job.cell(row, f) : row.GetString(f));
  }
  return out;
}

}  // namespace

std::string ExportOwner(wendle::WebContext& k) { return edition::RequestOwner(k); }

M JobRecord(const toolkit::ObjectId& id, std::string_view status, std::string_view fileName,
            std::string_view error, std::int64_t rows, std::int64_t total) {
  // Zero counts are left out: a finished export without data rows has neither "rows" nor "total".
  M rec{{"_id", Value(id)},
        {"status", Value(std::string(status))},
        {"filename", Value(std::string(fileName))}};
  if (!error.empty()) rec.Set("error", Value(std::string(error)));
  if (rows > 0) rec.Set("rows", Value(rows));
  if (total > 0) rec.Set("total", Value(total));
  return rec;
}

// Reading ends and the cursor is closed before the workbook is opened, so a failed read never
// touches the disk. The price is that all rows are in memory at once.
JobOutcome RunExportJob(const ExportJob& job, std::stop_token stop) {
  JobOutcome out;
  // One id for the whole run: the "Running", failed and "Done" saves must all land on the same
  // record.
  const toolkit::ObjectId id = toolkit::ObjectId::New();
  // Reads out.error and out.rows by reference at the time of the call, so both have to be set
  // before it. Without a connection it returns an error instead of dereferencing a null pointer.
  auto save = [&](std::string_view status, std::int64_t total) {
    if (!job.conn) return Error::New("no database connection");
    return SaveRecord(*job.conn, JobRecord(id, status, job.fileName, out.error, out.rows, total));
  };
  // A job that ends without a workbook keeps "Running" and says why.
  auto fail = [&](std::string why, bool recordExists) {
    out.error = std::move(why);
    toolkit::Println("Export " + job.fileName + ": " + out.error);
    // Without an earlier record none is created here. That is how an AfterCursor job whose cursor
    // fails leaves nothing in the collection.
    if (recordExists) (void)save(kJobRunning, 0);
    return out;
  };

  bool recorded = false;
  if (job.recordSave == JobRecordSave::BeforeCursor) {
    // A failed save is only printed and the export goes on; recorded stays false, so a later
    // failure saves no record either.
    if (Error e = save(kJobRunning, 0)) {
      toolkit::Println("Gagal Insert", e.Text());
    } else {
      recorded = true;
    }
  }
  Opened o = Open(job);
  if (!o.cur) return fail(o.error, recorded);
  if (job.recordSave == JobRecordSave::AfterCursor) {
    if (Error e = save(kJobRunning, 0)) {
      toolkit::Println("Gagal Insert", e.Text());
    } else {
      recorded = true;
    }
  }

  // ---- read ----
  std::vector<std::vector<std::string>> rows;
  std::string readError;
  // The rows are held until the workbook is written: charged against the
  // process's memory ceiling as they are read.
  toolkit::MemoryLease held(toolkit::MemoryUse::Export);
  // Bytes kept but not yet charged to the lease. They are charged in lots of at least 1 MiB, not
  // row by row.
  std::int64_t unheld = 0;
  auto keep = [&](std::vector<std::string> cells) {
    // An estimate: 32 for the row, then the string object and text length of each cell. Where
    // std::string takes 32 bytes, a row of three 10-character cells counts 32 + 3 * 42 = 158, so
    // the first charge comes with row 6637.
    unheld += 32;
    for (const std::string& c : cells) unheld += std::int64_t(sizeof(std::string) + c.size());
    rows.push_back(std::move(cells));
    if (unheld < (std::int64_t(1) << 20)) return true;
    const bool ok = held.Add(unheld);
    unheld = 0;
    // The refused row is already in rows, but a non-empty readError ends the job before anything
    // is written.
    if (!ok) readError = std::string(toolkit::kOverCeilingText);
    return ok;
  };
  const auto t1 = std::chrono::steady_clock::now();
  switch (job.read) {
    case JobRead::OneAtATime:
      for (;;) {
        if (stop.stop_requested()) {
          o.Close();
          return fail("interrupted", recorded);
        }
        Value doc{M::Make()};
        // The end of the rows arrives as an error too. Both kinds leave the loop, but only one
        // that is not the end sets readError and fails the job.
        if (Error e = o.cur->Fetch(doc, 1, false)) {
          toolkit::Println(e.Text());
          if (!IsEndOfRows(e)) readError = "115. " + e.Text();
          break;
        }
        if (const M* m = doc.AsMap()) {
          // Leaves the fetch loop when the memory ceiling is reached; keep has then set readError.
          // A document that is not a map is skipped.
          if (!keep(Cells(job, *m))) break;
        }
      }
      break;
    case JobRead::All: {
      Value all{List::Make()};
      // A count of 0 asks for every document in one fetch. On an error the list is emptied, since
      // readError fails the job anyway.
      if (Error e = o.cur->Fetch(all, 0, false)) {
        readError = "115. " + e.Text();
        toolkit::Println(readError);
        all = Value(List::Make());
      }
      if (const List* l = all.AsList()) {
        for (const Value& v : l->items()) {
          if (const M* m = v.AsMap()) {
            if (!keep(Cells(job, *m))) break;
          }
        }
      }
      break;
    }
    case JobRead::FirstDocument: {
      Value doc{M::Make()};
      Error e = o.cur->Fetch(doc, 1, false);
      const M* m = doc.AsMap();
      // Three cases: a real fetch error gives "115. " and its text, while the end of the rows or a
      // document that is no map gives "no document was read".
      if (e || !m) {
        o.Close();
        return fail(e && !IsEndOfRows(e) ? "115. " + e.Text() : "no document was read",
                    recorded);
      }
      // A FirstDocument job without expand fails with "no rows" rather than writing a workbook
      // with only a header.
      auto made = job.expand ? job.expand(*m)
                             : toolkit::Outcome<std::vector<std::vector<std::string>>>{
                                   {}, Error::New("no rows")};
      if (made.err) {
        o.Close();
        return fail(made.err.Text(), recorded);
      }
      rows = std::move(made.value);
      break;
    }
  }
  // Closed ahead of the readError check, so that failed and successful reads both give the cursor
  // back.
  o.Close();
  // A read that failed part-way writes no workbook: the job ends failed and
  // says why, never "Done" over part of the rows.
  if (!readError.empty()) return fail(readError, recorded);
  const auto t2 = std::chrono::steady_clock::now();
  if (job.read == JobRead::OneAtATime) {
    toolkit::Println("Finish Fetching data in", Seconds(t2 - t1), "Seconds");
    toolkit::Println("Start filling cell");
  }

  // ---- write: a temporary name beside the final one, renamed when whole ----
  const std::string part = job.fullPath + ".part";
  office::XlsxOptions opt;
  opt.constantMemory = true;
  auto wb = office::XlsxWorkbook::Open(part, opt);
  // From here werr keeps the first error: later writing steps are skipped once it is set, while
  // closing and removing the temporary file still happen.
  Error werr = wb.err;
  if (!werr) {
    const office::XlsxStyle style{"Arial", 9, false, ""};
    auto sheet = wb.value->AddSheet("Sheet1");
    werr = sheet.err;
    auto row = [&](const std::vector<std::string>& texts) {
      std::vector<office::XlsxValue> cells(texts.begin(), texts.end());
      return wb.value->WriteRow(sheet.value, cells, style);
    };
    if (!werr) werr = row(job.header);
    for (const auto& r : rows) {
      if (werr) break;
      if (stop.stop_requested()) {
        (void)wb.value->Close();
        // This return bypasses the cleanup further down, so the workbook is closed and its
        // temporary file removed here.
        std::remove(part.c_str());
        return fail("interrupted", recorded);
      }
      werr = row(r);
      // Counts data rows only; the header was written before the loop.
      if (!werr) ++out.rows;
    }
    // Close runs whatever happened before, and its result is taken only when there was no earlier
    // error, so the first cause is the one reported.
    if (Error ce = wb.value->Close(); !werr) werr = ce;
  }
  // Waits for Close to succeed, as it can fail like any write. "Done" is saved only after the
  // rename, so whoever polls the record finds the file under its final name.
  if (!werr) {
    std::error_code ec;
    std::filesystem::rename(part, job.fullPath, ec);
    if (ec) werr = Error::New(ec.message());
  }
  if (werr) {
    std::remove(part.c_str());
    toolkit::Println("Gagal Save", werr.Text());
    // Reset so that the failed record carries no "rows" for a workbook that does not exist.
    out.rows = 0;
    return fail("Gagal Save " + werr.Text(), recorded);
  }
  if (job.read == JobRead::OneAtATime) {
    toolkit::Println("Finish Writing data in",
                     Seconds(std::chrono::steady_clock::now() - t2), "Seconds");
  }
  (void)save(kJobDone, out.rows);
  out.done = true;
  return out;
}

std::string ExportFolder(const EditionProfile& profile, const std::string& appPath,
                         std::string_view sub) {
  return UserFileFolder(profile, appPath, sub);
}

Error EnsureFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return {};
  // The missing folders from the top down, each made with the private mode.
  std::vector<fs::path> missing;
  // Walks up until a folder exists. With only /a present, "/a/b/c/" collects /a/b/c and /a/b, and
  // the loop below makes them in reverse, as mkdir needs the parent first.
  for (fs::path p = fs::path(folder).lexically_normal(); !p.empty();
       p = p.parent_path()) {
    if (p.filename().empty()) {  // the trailing separator
      // The root is its own parent and also has an empty filename; without this break the walk
      // would never end.
      if (p == p.parent_path()) break;
      continue;
    }
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another thread or process may have made the folder since the stat
    // above.
    if (::mkdir(it->c_str(), kUserFolderMode) != 0 && errno != EEXIST) {
      return Error::New("mkdir " + it->string() + ": " + std::strerror(errno));
    }
  }
  return {};
}

// Compares whole path components, not text: /a/bc is not inside /a/b. Any ".." is resolved from
// the text beforehand, and "/a/b/" counts as inside itself.
bool InsideFolder(const std::string& folder, const std::string& staticFolder) {
  namespace fs = std::filesystem;
  const fs::path f = fs::absolute(fs::path(folder)).lexically_normal();
  const fs::path s = fs::absolute(fs::path(staticFolder)).lexically_normal();
  auto fi = f.begin();
  for (auto si = s.begin(); si != s.end(); ++si, ++fi) {
    if (si->empty()) continue;  // the trailing separator
    // Running out of components first means that folder lies above staticFolder.
    if (fi == f.end() || *fi != *si) return false;
  }
  return true;
}

std::string ExportFileName(std::string_view prefix, std::string_view ext,
                           std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Fills the caller's own tm, so threads naming files at the same time do not share localtime's
  // buffer.
  localtime_r(&tt, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  return std::string(prefix) + stamp + "_" + toolkit::GenerateRandomString("0123456789abcdef", 16) +
         std::string(ext);
}

// ---- the runner ----

ExportRunner::ExportRunner(std::size_t workers) {
  // A pool with no threads would accept jobs and never run them, and Drain would wait for ever.
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    // The thread may start before the constructor ends. workers_ is the last member declared, so
    // the mutex, queue and maps it uses already exist.
    workers_.emplace_back([this](std::stop_token st) { Work(st); });
  }
}

ExportRunner::~ExportRunner() { Stop(); }

bool ExportRunner::RoomLocked(const std::string& owner) const {
  if (owner.empty()) return true;
  auto count = [&](const std::map<std::string, std::size_t>& m) {
    auto it = m.find(owner);
    return it == m.end() ? std::size_t{0} : it->second;
  };
  // Running and queued are added up: 2 + 3 makes 5 places in all. An owner with nothing running
  // yet may therefore have five jobs queued.
  return count(running_) + count(queued_) < kExportsRunningPerUser + kExportsQueuedPerUser;
}

// Skips jobs whose owner is at the running limit, without reordering them. With two of alice's
// running and the queue alice, alice, bob, it returns bob's.
std::deque<ExportRunner::Queued>::iterator ExportRunner::NextLocked() {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    const std::string& owner = it->job.owner;
    if (owner.empty()) return it;
    auto r = running_.find(owner);
    if (r == running_.end() || r->second < kExportsRunningPerUser) return it;
  }
  return queue_.end();
}

Error ExportRunner::Queue(ExportJob job) {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return Error::New("the export service has stopped");
    // Checked and counted under one lock, so two requests cannot both take the last place.
    if (!RoomLocked(job.owner)) return Error::New(std::string(kExportBusyText));
    if (!job.owner.empty()) ++queued_[job.owner];
    // Its owner's from now on (served to them alone, counted in their quota).
    edition::RecordMadeFile(job.fullPath, job.owner);
    // The job is moved last because its owner and path are read just above.
    queue_.push_back(Queued{std::move(job), {}});
  }
  cv_.notify_all();
  return {};
}

Error ExportRunner::QueueTask(std::string owner, std::string fileName,
                              std::function<JobOutcome(std::stop_token)> task) {
  // Only the owner and name are filled in; the task knows its own files, so no made file is
  // recorded for it here or in Work.
  ExportJob named;
  named.owner = std::move(owner);
  named.fileName = std::move(fileName);
  {
    std::lock_guard lk(mu_);
    if (stopped_) return Error::New("the export service has stopped");
    if (!RoomLocked(named.owner)) return Error::New(std::string(kExportBusyText));
    if (!named.owner.empty()) ++queued_[named.owner];
    queue_.push_back(Queued{std::move(named), std::move(task)});
  }
  cv_.notify_all();
  return {};
}

bool ExportRunner::HasRoom(const std::string& owner) {
  std::lock_guard lk(mu_);
  return !stopped_ && RoomLocked(owner);
}

std::size_t ExportRunner::InFlight(const std::string& owner) {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  if (auto it = running_.find(owner); it != running_.end()) n += it->second;
  if (auto it = queued_.find(owner); it != queued_.end()) n += it->second;
  return n;
}

ExportHold& ExportHold::operator=(ExportHold&& o) noexcept {
  if (this != &o) {
    // Gives back the place held so far before taking over the other's. Clearing o.runner_
    // afterwards keeps that place from being released twice.
    if (runner_) runner_->Release(owner_);
    runner_ = o.runner_;
    owner_ = std::move(o.owner_);
    o.runner_ = nullptr;
  }
  return *this;
}

ExportHold::~ExportHold() {
  if (runner_) runner_->Release(owner_);
}

ExportHold ExportRunner::Hold(const std::string& owner) {
  ExportHold h;
  std::lock_guard lk(mu_);
  if (stopped_ || !RoomLocked(owner)) return h;
  auto r = running_.find(owner);
  if (r != running_.end() && r->second >= kExportsRunningPerUser) return h;
  // Raises running_ but not busy_: workers see the place as taken, while Drain does not wait for
  // holds.
  ++running_[owner];
  h.runner_ = this;
  h.owner_ = owner;
  return h;
}

void ExportRunner::Release(const std::string& owner) {
  {
    std::lock_guard lk(mu_);
    auto r = running_.find(owner);
    // Entries are erased at zero, so the map does not grow with every owner ever seen.
    if (r != running_.end() && --r->second == 0) running_.erase(r);
  }
  cv_.notify_all();  // a job of the owner held back may start now
}

void ExportRunner::Drain() {
  std::unique_lock lk(mu_);
  // Also returns once Stop has been called, even if a job is still winding down.
  idle_.wait(lk, [&] { return stopped_ || (queue_.empty() && busy_ == 0); });
}

// Must not be called from a worker, onFinished included, since a thread cannot join itself.
// running_ is left alone because each running job takes itself off.
void ExportRunner::Stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    queue_.clear();
    queued_.clear();
  }
  // All workers are asked before the first join, so they wind down side by side.
  for (auto& w : workers_) w.request_stop();
  cv_.notify_all();
  idle_.notify_all();
  for (auto& w : workers_) {
    // Makes a second call harmless, such as the destructor after an explicit Stop.
    if (w.joinable()) w.join();
  }
}

void ExportRunner::Work(std::stop_token st) {
  for (;;) {
    Queued item;
    {
      std::unique_lock lk(mu_);
      // Wakes for a job that may start or for the stop request; jobs held back by their owner's
      // limit leave the worker asleep.
      cv_.wait(lk, st, [&] { return NextLocked() != queue_.end(); });
      auto next = NextLocked();
      if (st.stop_requested() || next == queue_.end()) return;
      item = std::move(*next);
      queue_.erase(next);
      // Raised under the same lock as the erase, so Drain never sees an empty queue and no busy
      // worker while a job is in hand.
      ++busy_;
      if (const std::string& owner = item.job.owner; !owner.empty()) {
        if (--queued_[owner] == 0) queued_.erase(owner);
        ++running_[owner];
      }
    }
    const ExportJob& job = item.job;
    JobOutcome r;
    // An exception leaving a thread's function would end the process; here it becomes the job's
    // error and the worker carries on.
    try {
      r = item.task ? item.task(st) : RunExportJob(job, st);
    } catch (const std::exception& e) {
      r.error = e.what();
      toolkit::Println("Export " + job.fileName + ": " + r.error);
    }
    if (r.done && !item.task) edition::RecordMadeFile(job.fullPath, job.owner);
    // Called without mu_ on the worker's thread, so two calls can overlap. busy_ falls only
    // afterwards, so unless the runner is stopped, Drain returns after the callback has.
    if (onFinished) onFinished(job, r);
    {
      std::lock_guard lk(mu_);
      --busy_;
      if (const std::string& owner = item.job.owner; !owner.empty()) {
        if (--running_[owner] == 0) running_.erase(owner);
      }
    }
    idle_.notify_all();
    cv_.notify_all();  // a job held back by its owner's running ones may go now
  }
}

ExportRunner& SharedExportRunner() {
  // Created by the first call, which the language makes thread-safe; its destructor stops and
  // joins the pool at normal exit.
  static ExportRunner runner(2);
  return runner;
}

// Belongs before any job starts: a job running now has the same "Running" record without an error
// and would be marked too.
toolkit::Outcome<std::int64_t> MarkInterruptedJobs(holdra::IConnection& conn) {
  auto q = conn.NewQuery();
  auto c = q->From(std::string(kJobCollection))
               ->Where({holdra::Filter{"status", "$eq", Value(std::string(kJobRunning))}})
               ->Cursor(M());
  if (!c.value) {
    q->Close();
    return {0, c.err ? c.err : Error::New("109. Cursor Not initialized..")};
  }
  std::vector<M> rows;
  Error e = holdra::FetchInto(*c.value, rows, 0, true);
  q->Close();
  if (e) return {0, e};
  std::int64_t marked = 0;
  for (M& rec : rows) {
    if (!rec.GetString("error").empty()) continue;  // a failed job says why already
    rec.Set("error", Value(std::string("interrupted")));
    // Ends at the first failed save and returns the number marked so far along with the error.
    if (Error se = SaveRecord(conn, rec)) return {marked, se};
    ++marked;
  }
  return {marked, {}};
}

void MarkInterruptedJobsAtStart(const EditionProfile& profile) {
  MarkAtStart(profile, kJobCollection, "export(s) left running", MarkInterruptedJobs);
}

}  // namespace edition::engines
