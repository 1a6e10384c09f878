/*
 * Answers the control-verification grid, its Excel download, the saved report configurations and
 * two plain lists. The grid and the download each turn the request into conditions on the same
 * collection and share the month-long date windows. Where the profile asks for it, they also share
 * the date calculation from the country settings, so both show the same dates and status. Read
 * routes build pipeline stages, run them through a frame and leave by its failure answer or its
 * finished one. A failed settings read counts as a failure of the whole answer.
 */
#include "edition/reports/routes.h"

#include <string>
#include <utility>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/dates.h"
#include "edition/engines/exportjob.h"
#include "edition/reports/cvdates.h"
#include "edition/reports/export.h"
#include "edition/reports/policy.h"
#include "edition/reports/requests.h"
#include "edition/routes/owned.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::reports {


using edition::helper::AddMonthsUTC;
using edition::helper::DaysBefore;
using toolkit::List;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;
namespace a = edition::analysis;

namespace {

constexpr const char* kDayFormat = "dd-MM-yyyy";

// {"$lt": end} and {"$gte": start} on the field, for the month-long window
// starting on the day.
void Window(const std::string& day, const std::string& field, List& terms) {
  // The window includes its start and excludes its end: "15-03-2026" covers 15 March up to but not
  // including 15 April, so consecutive windows do not count a day twice.
  const Time start = toolkit::String2Date(day, kDayFormat);
  const Time end = AddMonthsUTC(start, 1);
  terms.push_back(Value(M{{field, Value(M{{"$lt", Value(end)}})}}));
  terms.push_back(Value(M{{field, Value(M{{"$gte", Value(start)}})}}));
}

// The grid's match: exact texts, $in lists and the two date windows.
M GridMatch(const ControlVerification& r) {
  // A field left empty adds no key, so an empty request gives an empty match, which passes every
  // record.
  M m = M::Make();
  if (!r.Country.empty()) m.Set("countryname", Value(r.Country));
  if (!r.LegalEntity.empty()) m.Set("receiverlegalentity", a::InCondition(r.LegalEntity));
  if (!r.Business.empty()) m.Set("categoryname", Value(r.Business));
  if (!r.Product.empty()) m.Set("subgroupname", a::InCondition(r.Product));
  List windows = List::Make();
  if (!r.Lastdate.empty()) Window(r.Lastdate, "lastcefassmtdate", windows);
  if (!r.Nextdate.empty()) Window(r.Nextdate, "nextcefassmtdate", windows);
  // Added only when there is a term, because MongoDB rejects an empty $and. Both dates together
  // give four terms, and a record must meet all of them.
  if (windows.size() > 0) m.Set("$and", Value(windows));
  return m;
}

// One grid row: the record's texts and its control-verification dates.
M GridRow(const M& rec, const M& setting, const Time& yesterday, bool clamped) {
  M row = M::Make();
  for (const char* key : {"countryname", "receiverlegalentity", "categoryname", "subgroupid",
                          "subgroupname", "ceo", "ceoemail", "function_head", "delegate"}) {
    Value v = rec.Get(key);
    // Missing texts become empty strings so the grid has a value to show; a missing subgroupid
    // stays null.
    if (v.IsNil() && std::string(key) != "subgroupid") v = Value(std::string());
    row.Set(key, v);
  }
  const CvDates d = CvRowDates(rec, setting, yesterday, clamped);
  row.Set("lastcefassmtdate", Value(d.last));
  row.Set("nextcefassmtdate", Value(d.NextText()));
  row.Set("status", Value(d.Status()));
  return row;
}

}  // namespace

Value GetDataControlVerification(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, kCvGrid);
  if (!f) return {};
  ControlVerification req;
  f.Decode(k.GetPayload(req));
  // Both lists come from the request and go into the match as conditions, so their elements are
  // examined for operators and the refusal is noted in the frame before the read.
  bool refused = a::HasOperatorElement(req.LegalEntity) || a::HasOperatorElement(req.Product);
  toolkit::List stages{Value(M{{"$match", Value(GridMatch(req))}}),
                       Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  a::Rows reports;
  if (refused) f.Refuse("");
  reports = f.Pipe(base, "datacefreport", stages);
  if (f.Read(reports)) return f.NoCursor(Value(List::Make()));

  // The next days come from the assessment-date settings: without them the
  // grid is the settings' failure, never rows dated as if none were stored.
  const CvSettings settings = CvSettings::Read(base);
  // The settings' outcome is copied into a Rows value so that the frame handles it exactly like a
  // failed report read.
  a::Rows settingsRead;
  settingsRead.noCursor = settings.noCursor;
  settingsRead.err = settings.err;
  if (f.Read(settingsRead)) return f.NoCursor(Value(List::Make()));
  // Taken once before the loop, so the status of every row is measured against the same moment.
  const Time yesterday = DaysBefore(Time::Now(), 1);
  List rows = List::Make();
  for (const Value& v : reports.rows.items()) {
    const M rec = v.ToMap();
    rows.push_back(Value(GridRow(rec, settings.For(rec.GetString("countryname")), yesterday,
                                 base.Profile().Reports.AssessmentDatesClamped)));
  }
  return f.Done(Value(rows));
}

Value GetControlVerificationExcel(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Download Excel", "GetExcel", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  ControlVerificationExcel req;
  ReportExport x;
  x.report = "ControlVerification";
  x.collection = "datacefreport";
  // Called with the text even when decoding succeeded; an empty text means there is nothing to
  // note, as the Id check below shows.
  NoteFailure(k.GetPayload(req).Text(), ri, x);
  if (!req.Id.empty()) {
    M id;
    NoteFailure(IdCondition(req.Id, id) ? "" : "Invalid Id", ri, x);
    x.conditions.push_back(Value(id));
  }
  // Country and business are matched through ContainsText here, while the grid compares them by
  // equality, so the same request can select different rows in the two.
  if (!req.Country.empty()) x.conditions.push_back(Value(ContainsText("countryname", req.Country)));
  if (!req.LegalEntity.empty()) {
    x.conditions.push_back(Value(InList("receiverlegalentity", req.LegalEntity)));
  }
  if (!req.Business.empty()) x.conditions.push_back(Value(ContainsText("categoryname", req.Business)));
  if (!req.Product.empty()) x.conditions.push_back(Value(InList("subgroupname", req.Product)));
  if (!req.Lastdate.empty()) Window(req.Lastdate, "lastcefassmtdate", x.conditions);
  if (!req.Nextdate.empty()) Window(req.Nextdate, "nextcefassmtdate", x.conditions);
  x.take = req.Take;
  x.skip = req.Skip;
  x.order = LoggedOrder(req.Sort, "countryname");
  // Nine headings; both row functions below must return nine cells in this order. The first cell
  // joins two fields, so "SG" and "Unit 1" appear as "SG-Unit 1".
  x.header = {"Country", "Business Function", "Product", "Status", "CEO", "Function Head",
              "Delegate", "Last Assesment Date", "Next Assesment Date"};
  // A missing date (or the zero date) writes an empty cell, not a year-1
  // date; the month-end rule is the profile's.
  const bool clamped = base.Profile().Reports.AssessmentDatesClamped;
  if (base.Profile().Reports.CvExportsFollowGrid) {
    // The grid's dates and status: the next day from the country's setting.
    // Rows dated from settings read in part would be wrong: a failed read
    // of them is the download's failure.
    CvSettings settings = CvSettings::Read(base);
    // Must be read before the settings are moved into the row function on the next line, which
    // leaves this variable without dependable content.
    x.unread = settings.Failure();
    // The row function owns the settings, since it outlives this block's local variable inside the
    // export record. Capturing a reference would tie it to that local instead.
    x.row = [settings = std::move(settings), clamped](const M& d, std::int64_t) {
      const CvDates dates = CvRowDates(d, settings.For(d.GetString("countryname")),
                                       DaysBefore(Time::Now(), 1), clamped);
      return std::vector<std::string>{
          d.GetString("countryname") + "-" + d.GetString("receiverlegalentity"),
          d.GetString("categoryname"),
          d.GetString("subgroupname"),
          dates.Status(),
          d.GetString("ceo"),
          d.GetString("function_head"),
          d.GetString("delegate"),
          dates.last,
          dates.NextText()};
    };
    x.owner = edition::engines::ExportOwner(k);
    return RunReportExport(base, ri, x);
  }
  // Used when the profile does not follow the grid: dates come from the record as stored, with no
  // country setting. Status is "true" when the next date lies after this moment yesterday. At
  // 10:00 on the 15th, a next date of the 15th at 00:00 gives "true" and one of the 14th at 00:00
  // gives "false".
  x.row = [](const M& d, std::int64_t) {
    const Time yesterday = DaysBefore(Time::Now(), 1);
    // Kept in a named value because AsTime returns a pointer that must not outlive it; t is null
    // when the field is missing or not a time, and the status is then "false".
    const Value next = d.Get("nextcefassmtdate");
    const Time* t = next.AsTime();
    auto date = [](const Value& v) {
      const Time* at = v.AsTime();
      if (!at || at->IsZero()) return std::string();
      return DateCell(v);
    };
    return std::vector<std::string>{
        d.GetString("countryname") + "-" + d.GetString("receiverlegalentity"),
        d.GetString("categoryname"),
        d.GetString("subgroupname"),
        t && yesterday.Before(*t) ? "true" : "false",
        d.GetString("ceo"),
        d.GetString("function_head"),
        d.GetString("delegate"),
        date(d.Get("lastcefassmtdate")),
        date(next)};
  };
  x.owner = edition::engines::ExportOwner(k);
  return RunReportExport(base, ri, x);
}

Value SaveReportConfig(const BaseController& base, wendle::WebContext& k) {
  // Built once, on the first call; C++ guarantees that simultaneous first calls do not build it
  // twice. It is const and shared by all later requests, so nothing belonging to one request may
  // be put in it.
  static const edition::routes::OwnedStore store = [] {
    edition::routes::OwnedStore s;
    s.collection = "reportconfig";
    s.nameKey = "Name";
    s.saveAction = "Save Data";
    s.saveMessage = "SaveReportConfig";
    s.prefixKey = "Submenu";
    s.payloadLabel = "PAYLOAD";
    return s;
  }();
  return edition::routes::OwnedSave(base, k, store);
}

namespace {
// Carries only the filter. The user whose configurations are listed is taken from the session, so
// a request cannot name another one.
struct NameConfigRequest {
  std::string Submenu;
  NORVEX_RECORD(NameConfigRequest, "reports.NameConfigRequest", NV_FIELD(Submenu))
};
}  // namespace

Value GetNameConfig(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, kCvNameConfig);
  if (!f) return {};
  NameConfigRequest req;
  // A body that cannot be decoded is treated as no filter: the field is cleared in case it was
  // partly filled, and all of the user's configurations are listed.
  if (k.GetPayload(req)) req.Submenu.clear();
  M match = M::Make();
  if (!req.Submenu.empty()) match.Set("Submenu", Value(req.Submenu));
  const std::string user = toolkit::ToString(k.Session("username", Value(std::string())));
  // The user condition is a stage of its own, ahead of the request's filter, so the filter can
  // only narrow that user's records. With no Submenu the second match is empty and passes them
  // all.
  toolkit::List stages{Value(M{{"$match", Value(M{{"username", Value(user)}})}}),
                       Value(M{{"$match", Value(match)}}),
                       Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  a::Rows r = f.Pipe(base, "reportconfig", stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

namespace {
// Every document of the collection, by `_id`.
Value WholeList(const BaseController& base, wendle::WebContext& k,
                const analysis::FramePolicy& policy, const std::string& collection) {
  a::Frame f(base, k, policy);
  if (!f) return {};
  // There is no match stage, so the whole collection is returned; the sort by _id keeps the order
  // the same from call to call.
  toolkit::List stages{Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  a::Rows r = f.Pipe(base, collection, stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}
}  // namespace

Value GetListLastCEF(const BaseController& base, wendle::WebContext& k) {
  return WholeList(base, k, kCvLastCef, "datacefreport-listlastcef");
}
Value GetListNextCEF(const BaseController& base, wendle::WebContext& k) {
  return WholeList(base, k, kCvNextCef, "datacefreport-listnextcef");
}

}  // namespace edition::reports
