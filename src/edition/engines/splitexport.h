// Large Excel exports cut into parts: one cursor over the export's
// pipeline, read in the database's order, rows streamed into
// constant-memory workbooks, a new workbook every `rowsPerPart` rows, the
// parts zipped. Three things go on at once: a reading thread fetches the
// documents and makes their cells (at most about a thousand rows ahead),
// the job's thread writes them, and a full part is packaged by a thread of
// its own while the next one is written (one part at a time). Memory stays
// that of the rows read ahead and two workbooks' bookkeeping whatever the
// row count.
//
// A route does the quick work in the request:
//
//   WipeOldExports(folder, "OcirTranche", retention);      // where the report asks
//   auto t = ReserveExport(folder, "OcirTranche", count > kRowsPerPart, now);
//   SplitExport x{...};  x.target = t.value;  x.total = count;
//   Error e = StartSplitExport(std::move(x));            // record saved, job queued
//   answer {"Success": true, "msg": t.value.FileName(), ...}
//
// Names: prefix + the 14-digit local time + "_" + 16 hex digits from the
// secure random source, created exclusively, so names cannot be guessed and
// two exports never share one. A single export is "<name>.xlsx"; a split
// one writes "<name>/<part>.xlsx", "<name>/<part>Part2.xlsx", ... and the
// archive "<name>.zip" beside the folder (office::ExtractDirectory).
//
// The job record ("Job_xls_generation", see exportjob.h) is saved
// "Running" with "total" before the route answers, carries "rows" as they
// are written, and ends "Done"; a job that fails keeps "Running" and stores
// "error" (a fetch, save or zip failure, or "interrupted" when the process
// stops), and its partial files are removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "edition/engines/exportjob.h"
#include "office/xlsx.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace edition::engines {

inline constexpr std::int64_t kRowsPerPart = 50000;
inline constexpr std::string_view kNoCursorText = "109. Cursor Not initialized..";

// The number of part files for `rows` rows: the whole quotient by
// `perPart`, rounded with Round(q, 0.5, 0), plus one when the parts so far
// hold fewer than `rows` (ceil(rows / perPart); 0 rows: 0 parts).
std::int64_t PartCount(std::int64_t rows, std::int64_t perPart = kRowsPerPart);

// Where an export goes, reserved by ReserveExport.
struct ExportTarget {
  std::string folder;  // the export folder, ending with "/"
  std::string name;    // prefix + stamp + "_" + hex, no extension
  bool split = false;  // parts in folder + name + "/", zipped
  std::string FileName() const { return name + (split ? ".zip" : ".xlsx"); }
  std::string Path() const { return folder + FileName(); }
  std::string PartFolder() const { return folder + name; }
};

// Makes the export folder, then a fresh name whose file (and, when split,
// part folder) it creates exclusively; a name taken meanwhile is drawn anew.
toolkit::Outcome<ExportTarget> ReserveExport(const std::string& folder, std::string_view prefix,
                                             bool split,
                                             std::chrono::system_clock::time_point t);

// The part file names: part 1 base + ".xlsx", part n base + "Part" + n + ".xlsx".
std::string PartFileName(std::string_view base, std::int64_t part);

struct SplitExport {
  std::string owner;  // whose export (ExportJob::owner): counted against their quota
  std::shared_ptr<holdra::IConnection> conn;
  std::string collection;
  toolkit::List pipeline;  // read once; no sort of our own
  ExportTarget target;
  std::string partName;    // base of the part files ("OcirTranche")
  std::int64_t total = 0;  // rows expected (the record's "total"); 0: not known
  std::int64_t rowsPerPart = kRowsPerPart;
  std::int64_t progressEvery = 5000;  // rows between record updates

  std::string sheet = "Sheet1";
  std::vector<std::string> header;
  bool headerWithoutRows = true;  // false: a workbook gets its header with its first row
  office::XlsxStyle headerStyle;
  office::XlsxStyle dataStyle;
  // The cell texts of one document; called on the reading thread, one
  // document after the other.
  std::function<std::vector<std::string>(const toolkit::M&)> row;

  toolkit::ObjectId jobId;  // set by StartSplitExport
  // The job record is kept in "Job_xls_generation"; false: RunSplitExport
  // saves none (an export within the request that no page polls).
  bool keepRecord = true;
};

// Runs the export on the calling thread (the record must exist: StartSplitExport
// saves it). The outcome also goes to the record.
JobOutcome RunSplitExport(const SplitExport& x, std::stop_token stop = {});

// Saves the "Running" record, marks the target as in use and queues the
// job on the shared runner; an error when the record cannot be saved, the
// runner has stopped or the owner is at their quota (kExportBusyText, no
// record saved): nothing is queued then, and the reserved files go.
toolkit::Error StartSplitExport(SplitExport x, ExportRunner& runner = SharedExportRunner());

// Removes what exports of `prefix` left in `folder` (files and part
// folders) whose modification time is older than maxAge, except what a
// queued or running export uses. The number of entries removed.
std::int64_t WipeOldExports(const std::string& folder, std::string_view prefix,
                            std::chrono::seconds maxAge);

// True while an export queued or running uses the path (its file, archive or
// part folder).
bool ExportInUse(const std::string& path);

}  // namespace edition::engines
