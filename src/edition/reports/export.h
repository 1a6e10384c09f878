// The report pages' Excel exports (control verification, regulatory and
// status reporting), run within the request on the split-export engine:
//
//   old files   earlier exports of the report older than the retention are
//               removed (never those an export still writes)
//   count       one count of the conditions; above 50,000 rows the export
//               is split
//   write       one cursor over the conditions in the database's order,
//               cut every 50,000 rows into constant-memory workbooks of one
//               sheet "Sheet1", the header with the first row; parts zipped
//   answer      {"Success": true, "msg": <file name>, "error": false}; a
//               failed count, read, save or zip answers Success false with
//               the failure as "msg", also kept in the action record
//
// Files: engines::ExportFolder (the edition's assets/temp/<report>/), named <report> + the
// 14-digit local time + "_" + 16 random hex digits; parts inside the part
// folder keep the names <report>.xlsx, <report>Part2.xlsx, ...
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::reports {

// How long an export's files stay before a later export of the report
// removes them.
inline constexpr std::chrono::seconds kExportRetention{3600};

struct ReportExport {
  // Whose export (engines::ExportOwner): it takes a running place of their
  // export quota while it is written; none left: refused with
  // engines::kExportBusyText.
  std::string owner;
  std::string report;      // "ControlVerification": folder, name and part files
  std::string collection;  // read
  toolkit::List conditions = toolkit::List::Make();  // condition documents, joined by $and
  std::vector<std::string> header;
  // The cells of one document; `serial` counts from 1 within its workbook.
  std::function<std::vector<std::string>(const toolkit::M& doc, std::int64_t serial)> row;
  // Only printed on the process log ("QUERY=> ..."): the page's paging and sort.
  std::int64_t take = 0;
  std::int64_t skip = 0;
  std::string order;
  // A failure the route recorded before the export (a body that failed to
  // decode, an id that names nothing): the export still runs, the action
  // record keeps the failure.
  bool failed = false;
  // A read the rows depend on that failed (its text): the export answers
  // that failure and writes nothing, never rows made without what it read.
  std::string unread;
};

// The gate of an export route: the session check (the full gate, or the
// check alone where the profile keeps the request log), JSON output, the
// envelope and its action record.
RouteScope OpenExport(const BaseController& base, wendle::WebContext& k, std::string_view action,
                      std::string_view message);


// Records a failure met before the export (a decode error, an id that
// names nothing): the envelope's message, and `x.failed`. Nothing for an
// empty text.
void NoteFailure(const std::string& text, ResultInfo& ri, ReportExport& x);

// The export (see above); `ri` is the route's envelope, whose Total takes
// the count and which records a failure.
toolkit::Value RunReportExport(const BaseController& base, ResultInfo& ri, const ReportExport& x);

// ---- conditions ----
// {field: {"$regex": the text quoted, "$options": "i"}}: the field holds the
// text, letter case ignored.
toolkit::M ContainsText(const std::string& field, const std::string& text);
// {field: {"$in": list}}.
toolkit::M InList(const std::string& field, const std::vector<toolkit::Value>& list);
// {"_id": the object id} for 24 hex digits; otherwise a condition no
// document meets, and false.
bool IdCondition(const std::string& id, toolkit::M& out);
// The first sort entry of a grid request: its "field" in lower case and its
// "dir" (a key that is absent or not a text reads as empty).
void FirstSort(const std::vector<toolkit::M>& sort, std::string& field, std::string& dir);
// The sort text of the log line: the first entry's field in lower case
// (`fallback` when none or empty), "-" first unless its direction is "asc".
std::string LoggedOrder(const std::vector<toolkit::M>& sort, const std::string& fallback);
// The conditions of the regulatory and status exports, in their order: the
// placeholder countries kept out on both sides, the id, then each chosen
// selection (countries, business and supplier type as contained texts,
// the lists as $in). `supplierType` empty adds nothing.
struct BarrierSelection {
  std::string id, receivingCountry, supplierCountry, business, supplierType;
  std::vector<toolkit::Value> receiverLegalEntity, supplierLegalEntity, product;
};
// False when the id names nothing (the condition then matches nothing).
bool BarrierConditions(const BarrierSelection& s, toolkit::List& conditions);
// "<a> - <b>" of two texts of the document.
std::string Joined(const toolkit::M& doc, const char* a, const char* b);

// A date cell: the local civil time "YYYY-MM-DDTHH:MM:SS.mmmZ"; a value
// that is not a date writes the zero date "0001-01-01T00:00:00.000Z".
std::string DateCell(const toolkit::Value& v);

}  // namespace edition::reports
