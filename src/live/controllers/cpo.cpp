/*
 * Answers the CPO grid and the CPO workbook from one grouping of the "SummaryCPO" records. Both
 * routes take the same path: pass the session gate, decode the payload, refuse operator documents,
 * build the match with ConditionsExcel and stream the $match and $group stages. The grid adds a
 * count and a page to that, while the export writes each group straight into a file. Since both go
 * through Grouping and NewAC, a change to the group's field names touches both. A failed read
 * discards the rows, or the file, begun so far.
 */
#include "live/controllers/cpo.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/tempfiles.h"
#include "office/xlsx.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
namespace eng = edition::engines;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kSummary = "SummaryCPO";

// Ties a payload list, by member pointer, to its two field names. Conditions and Refused both walk
// the table of these, so a list entered there is checked for operator documents and turned into a
// condition alike.
struct ListKey {
  std::vector<Value> FilterCPOStats::*list;
  const char* summaryField;
  const char* rawField;
};
// In the order the conditions are added.
const ListKey kLists[] = {
    {&FilterCPOStats::Region, "region", "region"},
    {&FilterCPOStats::ReceiverCountry, "country", "receivercountry"},
    {&FilterCPOStats::ReceiverLegalEntity, "receiverlegalentity", "receiverlegalentity"},
    {&FilterCPOStats::Categoryname, "businessfunction", "categoryname_"},
    {&FilterCPOStats::GPO, "gpo", "Global_Process_Owner"},
    {&FilterCPOStats::Mapping, "mapping", "pfpprocessowner"},
    {&FilterCPOStats::L1process, "l1process", "parentprocessname"},
    {&FilterCPOStats::Productfunction, "productfunction", "productfunction"},
};

// An empty list adds no condition, so a payload without lists narrows nothing. With Categoryname
// filled, raw false sets "businessfunction" and raw true sets "categoryname_", with the same
// values. A nil map is replaced first because the conditions are written into it.
M Conditions(M where, const FilterCPOStats& p, bool raw) {
  if (where.IsNil()) where = M::Make();
  for (const ListKey& l : kLists) {
    const std::vector<Value>& list = p.*l.list;
    if (!list.empty()) where.Set(raw ? l.rawField : l.summaryField, a::InCondition(list));
  }
  return where;
}

// A request list holding an operator document is refused before any query.
bool Refused(const FilterCPOStats& p) {
  for (const ListKey& l : kLists) {
    if (a::HasOperatorElement(p.*l.list)) return true;
  }
  return false;
}

constexpr const char* kStates[] = {"validated", "mapped", "confirmed"};
constexpr const char* kKinds[] = {"teams", "system", "vendor", "fmi"};

// The grouping by the five summary texts (under the raw records' names)
// with the twelve "<state>_<kind>" sums.
M Grouping() {
  M g{{"_id", Value(M{{"receivercountry", Value("$country")},
                      {"Global_Process_Owner", Value("$gpo")},
                      {"pfpprocessowner", Value("$mapping")},
                      {"parentprocessname", Value("$l1process")},
                      {"categoryname_", Value("$businessfunction")}})}};
  for (const char* s : kStates) {
    for (const char* k : kKinds) {
      // With "mapped" and "teams" this sets mapped_teams to the sum of "$mapped.teams", a field
      // nested in the summary record.
      g.Set(std::string(s) + "_" + k,
            Value(M{{"$sum", Value("$" + std::string(s) + "." + k)}}));
    }
  }
  return g;
}

// Fills, prints and returns the answer, so an outcome that goes through here is logged whole, rows
// included. A refused request passes an empty list, whereas CpoReadFailed leaves Data without a
// value.
Value Envelope(edition::ResultInfo& ri, bool isError, std::string message, std::int64_t total,
               List rows) {
  ri.IsError = isError;
  ri.Message = std::move(message);
  ri.Total = total;
  ri.Data = Value(std::move(rows));
  toolkit::Println("Sending response " + toolkit::FormatV(Value(ri)));
  return Value(ri);
}

// A read that failed: its text and no rows (rows read before it are no
// page of the grid).
Value CpoReadFailed(edition::ResultInfo& ri, std::string message) {
  ri.IsError = true;
  ri.Message = std::move(message);
  ri.Total = 0;
  ri.Data = Value();
  toolkit::Println("Sending response " + toolkit::FormatV(Value(ri)));
  return Value(ri);
}

// The folder counts only on success: a caller may hand it over with a failure and it is left out.
// On success msg holds the bare file name and path the folder it lies in.
Value ExportAnswer(bool ok, std::string msg, const std::string& folder) {
  M out{{"Success", Value(ok)}, {"msg", Value(std::move(msg))}, {"error", Value(!ok)}};
  if (ok) out.Set("path", Value(folder));
  return Value(out);
}

std::string Digits(std::int64_t n) { return std::to_string(n); }

}  // namespace

M CPOController::ConditionsExcel(M whereCond, const FilterCPOStats& payload) {
  return Conditions(std::move(whereCond), payload, false);
}

M CPOController::ConditionsDailyStatSEK(M whereCond, const FilterCPOStats& payload) {
  return Conditions(std::move(whereCond), payload, true);
}

// Runs two queries over the same match and grouping, first for the number of groups and then for
// the page, so the total also covers groups beyond the page. If either query fails, the call ends
// without rows.
Value CPOController::StatusDefault(wendle::WebContext& k) {
  edition::SessionGate gate = base->LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  edition::ResultInfo ri = edition::BaseController::InitialResultInfo("Search Data", "get data");

  FilterCPOStats req;
  (void)k.GetPayload(req);  // goes on with what decoded
  if (Refused(req)) {
    return Envelope(ri, true, "115. " + std::string(a::kOperatorElement), 0, List::Make());
  }
  const M match = ConditionsExcel(M::Make(), req);
  // A Take of 0 becomes 10 before the bounds are worked out. The bounded skip and take, not the
  // request's own, go into the page query.
  const a::PageBounds bounds = a::BoundedPage(req.Skip, req.Take == 0 ? 10 : req.Take);
  const std::int64_t take = bounds.take;

  std::int64_t total = 0;
  // The second $group has a null _id and folds all groups into one row: 37 groups give a single
  // row with count 37. When nothing matches, no row arrives and total keeps its 0.
  a::Rows count = a::Stream(
      base->Ctx.Connection, kSummary,
      a::Stages({a::Stage("$match", Value(match)), a::Stage("$group", Value(Grouping())),
                 a::Stage("$group", Value(M{{"_id", Value()},
                                            {"count", Value(M{{"$sum", Value(1)}})}}))}),
      [&](const M& row) { total = row.GetInt("count"); });
  if (count.noCursor) return CpoReadFailed(ri, std::string(a::kNoCursor));
  if (count.err) return CpoReadFailed(ri, "115. " + count.err.Text());

  List rows = List::Make();
  // $skip and $limit stand after the grouping, so they count groups and not records: skip 20 with
  // limit 10 passes over twenty groups and returns at most ten.
  a::Rows page = a::Stream(base->Ctx.Connection, kSummary,
                           a::Stages({a::Stage("$match", Value(match)),
                                      a::Stage("$group", Value(Grouping())),
                                      a::Stage("$skip", Value(bounds.skip)),
                                      a::Stage("$limit", Value(take))}),
                           [&](const M& row) { rows.push_back(Value(NewAC(row))); });
  if (page.noCursor) return CpoReadFailed(ri, std::string(a::kNoCursor));
  if (page.err) return CpoReadFailed(ri, "115. " + page.err.Text());
  return Envelope(ri, false, "Get Data Success", total, rows);
}

Value CPOController::GetExcelFilter(wendle::WebContext& k) {
  edition::SessionGate gate = base->LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;

  FilterCPOStats req;
  (void)k.GetPayload(req);  // goes on with what decoded
  if (Refused(req)) return ExportAnswer(false, "115. " + std::string(a::kOperatorElement), "");

  const std::string owner = eng::ExportOwner(k);
  // The hold is a local, so it lasts until this function returns, through the query and the
  // saving. Without it the caller gets the busy text and no file is made.
  const eng::ExportHold hold = eng::SharedExportRunner().Hold(owner);
  if (!hold) return ExportAnswer(false, std::string(eng::kExportBusyText), "");
  const std::string folder = eng::ExportFolder(base->Profile(), base->Path, "CPOReport");
  if (const std::string no = edition::FileRefusal(base->Profile().Name, owner, folder); !no.empty())
    return ExportAnswer(false, no, "");
  (void)eng::EnsureFolder(folder);  // a failure shows when the workbook is saved
  eng::RemoveExpiredIn(folder);
  const std::string name =
      eng::ExportFileName("CPOReport", ".xlsx", std::chrono::system_clock::now());
  // Joined as plain text, so the folder has to end in a separator.
  const std::string path = folder + name;
  // Recorded before the workbook is opened, so the path already has its owner by the time a file
  // exists there.
  edition::RecordMadeFile(path, owner);

  office::XlsxOptions options;
  options.constantMemory = true;
  auto opened = office::XlsxWorkbook::Open(path, options);
  if (opened.err) return ExportAnswer(false, "115. " + opened.err.Text(), folder);
  std::unique_ptr<office::XlsxWorkbook> book = std::move(opened.value);
  auto sheet = book->AddSheet("Sheet1");
  if (sheet.err) return ExportAnswer(false, "115. " + sheet.err.Text(), folder);

  office::XlsxStyle head;
  head.fontName = "Arial Black";
  head.fontSize = 10;
  office::XlsxStyle data;
  data.fontName = "Arial";
  data.fontSize = 9;
  // Seventeen titles: five texts, then four kinds each for mapped, validated and confirmed. The
  // cells written per group below follow this order, so the two must be changed together.
  const std::vector<std::string> header = {
      "Country",         "CPO",           "Mapping",          "L1 Process",
      "Business Function", "Mapped Teams", "Mapped Systems",   "Mapped Vendor",
      "Mapped FMI",      "Validated Teams", "Validated Systems", "Validated Vendor",
      "Validated FMI",   "Confirmed Teams", "Confirmed Systems", "Confirmed Vendor",
      "Confirmed FMI"};
  (void)book->WriteRow(sheet.value, std::vector<office::XlsxValue>(header.begin(), header.end()),
                       head);

  const M match = ConditionsExcel(M::Make(), req);
  a::Rows rows = a::Stream(
      base->Ctx.Connection, kSummary,
      a::Stages({a::Stage("$match", Value(match)), a::Stage("$group", Value(Grouping()))}),
      [&](const M& row) {
        const AggregateCount c = NewAC(row);
        std::vector<office::XlsxValue> cells = {c.Country, c.GPO, c.Mapping, c.L1Process,
                                                c.BusinessFunction};
        // State first, then kind, as in the header: the four mapped counts, the four validated,
        // the four confirmed. Each count is passed as its decimal text.
        for (const GroupedCount* g : {&c.Mapped, &c.Validated, &c.Confirmed}) {
          for (std::int64_t n : {g->Teams, g->System, g->Vendor, g->FMI}) {
            cells.emplace_back(Digits(n));
          }
        }
        (void)book->WriteRow(sheet.value, cells, data);
      });
  // The read can fail after some rows were written. The workbook is closed first and its file then
  // deleted, so that no part-filled report stays behind.
  if (rows.noCursor || rows.err) {
    (void)book->Close();
    std::remove(path.c_str());
    if (rows.noCursor) return ExportAnswer(false, std::string(a::kNoCursor), folder);
    toolkit::Println(rows.err.Text());
    return ExportAnswer(false, "115. " + rows.err.Text(), folder);
  }
  // A failure to save surfaces here, after the rows have been handed over; the file is then
  // deleted as after a failed read.
  if (toolkit::Error e = book->Close()) {
    std::remove(path.c_str());
    return ExportAnswer(false, "115. " + e.Text(), folder);
  }
  return ExportAnswer(true, name, folder);
}

}  // namespace live
