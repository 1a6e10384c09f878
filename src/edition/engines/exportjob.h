// Background Excel exports: a route decides the file name, builds its
// pipeline and hands an `ExportJob` to the shared runner, then answers at
// once; the job reads the rows, writes the workbook and keeps its record in
// "Job_xls_generation" up to date, where the pages poll it by file name.
//
// The record: {"_id", "status": "Running" | "Done", "filename"} and, where a
// job knows them, "rows" (rows written), "total" (rows expected) and
// "error" (why a job ended without a workbook; the status then stays
// "Running"). The workbook is written under a temporary name beside its
// final one and renamed when complete, so a "Done" record always names a
// complete file and a stopped job never leaves half a file behind.
//
// The runner is a small pool of threads: jobs beyond the pool wait in a
// queue, none is dropped, and Stop asks the running jobs to end (between
// rows) and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "edition/base/madefiles.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}
namespace edition {
struct EditionProfile;
}
namespace wendle {
class WebContext;
}

namespace edition::engines {

inline constexpr std::string_view kJobCollection = "Job_xls_generation";
inline constexpr std::string_view kJobRunning = "Running";
inline constexpr std::string_view kJobDone = "Done";

// How a job reads its cursor.
enum class JobRead {
  OneAtATime,     // one document per fetch until the first error (the end included)
  All,            // every document in one fetch; a failed fetch keeps what came
  FirstDocument,  // the first document only, turned into rows by `expand`
};

// When the "Running" record is saved.
enum class JobRecordSave {
  BeforeCursor,  // first, so a job whose cursor fails leaves a "Running" record
  AfterCursor,   // once the cursor is open: no cursor, no record
};

// The export quota of one user: at most this many of their jobs run at once
// and this many more wait in the queue; beyond, a new one is refused with
// kExportBusyText (nothing written, no record saved).
inline constexpr std::size_t kExportsRunningPerUser = 2;
inline constexpr std::size_t kExportsQueuedPerUser = 3;
inline constexpr std::string_view kExportBusyText =
    "An export of yours is still running; try again when it ends.";

struct ExportJob {
  // Whose export it is (the session's user id); empty: not counted against
  // any user's quota (start-up and internal work).
  std::string owner;
  std::shared_ptr<holdra::IConnection> conn;
  std::string collection;
  toolkit::List pipeline;
  std::string fileName;  // the record's "filename"
  std::string fullPath;  // where the workbook goes
  JobRecordSave recordSave = JobRecordSave::BeforeCursor;
  JobRead read = JobRead::All;
  std::vector<std::string> header;   // row 1
  std::vector<std::string> columns;  // the field of each column (OneAtATime, All)
  // The text of one cell; empty: GetString of the field.
  std::function<std::string(const toolkit::M& row, const std::string& field)> cell;
  // FirstDocument: the data rows from the first document; an error ends
  // the job without a workbook (its text goes to the record's "error").
  std::function<toolkit::Outcome<std::vector<std::vector<std::string>>>(const toolkit::M&)>
      expand;
};

// What became of a job (for tests and the process log).
struct JobOutcome {
  bool done = false;       // the workbook was written and the record set "Done"
  std::int64_t rows = 0;   // data rows written
  std::string error;       // why there is no workbook (empty when done)
};

// Whose exports a request starts: the session's user id (its login name
// when there is none). Never empty, so no request escapes the quota.
std::string ExportOwner(wendle::WebContext& k);

// Runs one job to its end on the calling thread.
JobOutcome RunExportJob(const ExportJob& job, std::stop_token stop = {});

// The export folder `sub` of the edition: edition::UserFileFolder, the
// same rule that places the static folder the downloads come from (below
// the executable's folder when the "path" setting is empty), ending with "/".
std::string ExportFolder(const EditionProfile& profile, const std::string& appPath,
                         std::string_view sub);
// Makes the folder with its missing parents, each one made 0750
// (edition::kUserFolderMode).
toolkit::Error EnsureFolder(const std::string& folder);
// True when folder lies inside staticFolder (both as given, cleaned).
bool InsideFolder(const std::string& folder, const std::string& staticFolder);
// prefix + the 14-digit local time of t + "_" + 16 hex digits from the
// secure random source + ext (".xlsx").
std::string ExportFileName(std::string_view prefix, std::string_view ext,
                           std::chrono::system_clock::time_point t);

// The job record as saved; error, rows and total only when set.
toolkit::M JobRecord(const toolkit::ObjectId& id, std::string_view status,
                     std::string_view fileName, std::string_view error, std::int64_t rows,
                     std::int64_t total);

class ExportRunner;

// A running place of one user's export quota, held by an export written
// within its request (not by the pool); given back when destroyed. Empty
// (false) when the quota had no running place left.
class ExportHold {
 public:
  ExportHold() = default;
  ExportHold(ExportHold&& o) noexcept { *this = std::move(o); }
  ExportHold& operator=(ExportHold&& o) noexcept;
  ExportHold(const ExportHold&) = delete;
  ExportHold& operator=(const ExportHold&) = delete;
  ~ExportHold();
  explicit operator bool() const { return runner_ != nullptr; }

 private:
  friend class ExportRunner;
  ExportRunner* runner_ = nullptr;
  std::string owner_;
};

class ExportRunner {
 public:
  explicit ExportRunner(std::size_t workers);
  ~ExportRunner();
  ExportRunner(const ExportRunner&) = delete;
  ExportRunner& operator=(const ExportRunner&) = delete;

  // Queues the job; a free worker takes it. Refused with an error, nothing
  // queued: after Stop ("the export service has stopped"), and when the
  // job's owner already has the quota's jobs queued or running
  // (kExportBusyText).
  toolkit::Error Queue(ExportJob job);
  // Queues any export work the same way (the split exports); `fileName`
  // names it for onFinished and the process log.
  toolkit::Error QueueTask(std::string owner, std::string fileName,
                           std::function<JobOutcome(std::stop_token)> task);
  // Queue and QueueTask without an owner; false when refused.
  bool Submit(ExportJob job) { return !Queue(std::move(job)); }
  bool SubmitTask(std::string fileName, std::function<JobOutcome(std::stop_token)> task) {
    return !QueueTask({}, std::move(fileName), std::move(task));
  }
  // True when a job of owner would be queued now (the routes ask before
  // reserving files; Queue decides).
  bool HasRoom(const std::string& owner);
  // The owner's jobs queued or running.
  std::size_t InFlight(const std::string& owner);
  // Takes a running place of owner's quota for an export done in its
  // request: empty when the owner already has kExportsRunningPerUser
  // running (pool jobs and holds together), when the quota is full, or
  // after Stop. The pool starts no job of owner while the hold keeps them
  // at the running limit.
  ExportHold Hold(const std::string& owner);
  // Waits until the queue is empty and no job runs.
  void Drain();
  // Asks the running jobs to stop, drops the queue and joins the workers.
  void Stop();
  std::size_t Workers() const { return workers_.size(); }

  // Called with each finished job's outcome (tests watch the pool with it).
  std::function<void(const ExportJob&, const JobOutcome&)> onFinished;

 private:
  void Work(std::stop_token st);
  friend class ExportHold;
  void Release(const std::string& owner);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable idle_;
  struct Queued {
    ExportJob job;
    std::function<JobOutcome(std::stop_token)> task;  // empty: RunExportJob(job)
  };
  std::deque<Queued> queue_;
  std::size_t busy_ = 0;
  std::map<std::string, std::size_t> running_;  // by owner
  std::map<std::string, std::size_t> queued_;   // by owner
  // Under mu_: whether owner may add a job; the first queued job a worker
  // may take (its owner runs fewer than kExportsRunningPerUser).
  bool RoomLocked(const std::string& owner) const;
  std::deque<Queued>::iterator NextLocked();
  bool stopped_ = false;
  std::vector<std::jthread> workers_;
};

// The process-wide runner the export routes share (two workers).
ExportRunner& SharedExportRunner();

// Marks the job records a stopped process left "Running" without an error:
// they get "error" "interrupted" (their status stays); the number marked.
toolkit::Outcome<std::int64_t> MarkInterruptedJobs(holdra::IConnection& conn);
// The same over a connection of the edition's own, the outcome printed.
void MarkInterruptedJobsAtStart(const EditionProfile& profile);


}  // namespace edition::engines
