#include "edition/reports/regulatory.h"

#include <algorithm>
#include <memory>

#include "edition/analysis/frame.h"
#include "edition/analysis/keptlong.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/dates.h"
#include "edition/engines/exportjob.h"
#include "edition/reports/export.h"
#include "edition/reports/lists.h"
#include "edition/reports/policy.h"
#include "wendle/context.h"

namespace edition::reports {

using toolkit::List;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;
namespace a = edition::analysis;

namespace {

// The day count of a barrier document: 0 without a start date.
std::int64_t CountDays(const Value& start, const Time& yesterday) {
  const Time* t = start.AsTime();
  return t ? edition::helper::WholeDays(*t, yesterday) : 0;
}

constexpr const char* kGridReport = "dataocirtrancereport";
// The texts a row shows (a report record holds some forty fields).
constexpr const char* kGridTexts[] = {"servicedescription", "receivercountry", "receiverlegalentity",
                                      "productfunction",    "suppliercountry", "supplierlegalentity",
                                      "barriertype"};

// The lists' conditions (the supplier type not read) after the fixed
// selection.
DistinctList GridOf(const EditionProfile& profile) {
  DistinctList grid = ReportList("regulatoryreporting", "GetReceiverCountry");
  grid.fixed = {{"suppliertype", Value(profile.Reports.OutsideSupplierType)}, {"status", Value("C")}};
  return grid;
}

a::LookupSpec GridSpecOf(const DistinctList& grid) {
  a::LookupSpec spec;
  spec.fields = grid.fields;
  return spec;
}

// The read: the match, "_id" order, only the fields a row shows.
List GridStagesOf(const DistinctList& grid, const a::LookupRequest& req) {
  M shown{{"barrierstartdate", Value(1)}};
  for (const char* key : kGridTexts) shown.Set(key, Value(1));
  return List{Value(M{{"$match", Value(DistinctListMatch(grid, req))}}),
              Value(M{{"$sort", Value(M{{"_id", Value(1)}})}}), Value(M{{"$project", Value(shown)}})};
}

// Where the answer of the stages with counts from yesterday is kept: over
// the report's contents, named by the day yesterday falls on.
a::KeptRead GridKeptAt(holdra::IConnection* conn, const List& stages, const Time& yesterday) {
  if (!conn) return {};
  const std::string what = "regulatory grid " + edition::helper::DayMonthYear(yesterday.InLocal());
  return a::KeptFor(conn, kGridReport, a::KeptKey(what, Value(stages)));
}

using Nanos = __int128;
constexpr Nanos kNanosPerDay = Nanos(86400) * 1000000000;
// Kept clear of a count's turn on either side, for its rounding.
constexpr Nanos kTurnMargin = 1000000;

Nanos NanosOf(const Time& t) { return Nanos(t.sec) * 1000000000 + t.nsec; }

// The span of yesterdays (nanoseconds since the epoch) that give every row
// made so far the count it has.
struct CountSpan {
  Nanos from = INT64_MIN, until = INT64_MAX;
  // Narrowed to the yesterdays between the turns of the count from start
  // around yesterday (the count turns when the span from start crosses a
  // whole day, some of those turns a little after).
  void Narrow(const Time& start, const Time& yesterday) {
    const Nanos s = NanosOf(start), d = NanosOf(yesterday) - s;
    Nanos days = d / kNanosPerDay;
    if (d % kNanosPerDay < 0) --days;
    from = std::max(from, s + days * kNanosPerDay + kTurnMargin);
    until = std::min(until, s + (days + 1) * kNanosPerDay - kTurnMargin);
  }
  bool Holds(const Time& yesterday) const {
    const Nanos y = NanosOf(yesterday);
    return from <= y && y < until;
  }
};

// The grid row of a report document, its count from yesterday; span
// narrowed to the yesterdays that give the same count.
M GridRowOf(const M& doc, const Time& yesterday, CountSpan& span) {
  M row = M::Make();
  const Value start = doc.Get("barrierstartdate");
  const Time* t = start.AsTime();
  if (t) span.Narrow(*t, yesterday);
  row.Set("countdays", Value(CountDays(start, yesterday)));
  for (const char* key : kGridTexts) {
    const Value text = doc.Get(key);
    row.Set(key, text.IsNil() ? Value(std::string()) : text);
  }
  if (doc.Has("barrierstartdate")) row.Set("barrierstartdate", t ? Value(t->InLocal()) : start);
  return row;
}

// Gives the list the span it holds over (the span holding yesterday);
// false when yesterday is too near a count's turn for it to be kept.
bool SpanTheList(a::KeptListText& list, const CountSpan& span, const Time& yesterday) {
  if (!span.Holds(yesterday)) return false;
  list.from = static_cast<std::int64_t>(span.from);
  list.until = static_cast<std::int64_t>(span.until);
  return true;
}

}  // namespace

Value RegulatoryGrid(const BaseController& base, wendle::WebContext& k) {
  return RegulatoryGridFrom(base, k, edition::helper::DaysBefore(Time::Now(), 1));
}

Value RegulatoryGridFrom(const BaseController& base, wendle::WebContext& k, const Time& yesterday) {
  a::Frame f(base, k, kRegulatoryGrid);
  if (!f) return {};
  const DistinctList grid = GridOf(base.Profile());
  a::LookupRequest req;
  f.Decode(a::DecodeLookupRequest(k, GridSpecOf(grid), req));
  for (const Value& v : req.values) {
    if (const List* l = v.AsList(); l && a::HasOperatorElement(l->items())) f.Refuse("");
  }
  const List stages = GridStagesOf(grid, req);
  // The answer made before for the same request, contents and counts is
  // written from its kept text (megabytes at a million records).
  const a::KeptRead kept =
      f.Refused() ? a::KeptRead{} : GridKeptAt(base.Ctx.Connection.get(), stages, yesterday);
  const std::int64_t at = yesterday.UnixNano();
  if (auto list = a::KeptLongAnswers::Shared().Find(kept, at)) {
    const std::string mark = wendle::WebContext::NewStreamMark();
    const Value answer = f.Done(Value(mark));
    if (!a::StreamKeptList(k, answer, mark, list)) return answer;
    // Not written (no place for the list): answered as made anew.
  }
  a::Rows r = f.Pipe(base, kGridReport, stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  if (kept.token && !f.Failed()) {
    // Each row made as it is written, its text kept once all went out.
    auto span = std::make_shared<CountSpan>();
    auto next = [rows = r.rows, yesterday, span, i = std::size_t{0}](Value& item) mutable {
      if (i == rows.size()) return 0;
      item = Value(GridRowOf(rows.at(i++).ToMap(), yesterday, *span));
      return 1;
    };
    const std::string mark = wendle::WebContext::NewStreamMark();
    const Value answer = f.Done(Value(mark));
    if (!a::StreamAndKeepList(k, answer, mark, next,
                              [kept, span, yesterday](std::shared_ptr<a::KeptListText> list) {
                                if (SpanTheList(*list, *span, yesterday)) {
                                  (void)a::KeptLongAnswers::Shared().Keep(kept, std::move(list));
                                }
                              })) {
      return answer;
    }
    // Not written (no place for the list): answered whole.
  }
  List rows = List::Make();
  CountSpan span;
  for (const Value& v : r.rows.items()) rows.push_back(Value(GridRowOf(v.ToMap(), yesterday, span)));
  return f.Done(Value(rows));
}

bool KeepOpeningGrid(holdra::IConnection* conn, const EditionProfile& profile) {
  return KeepOpeningGridFrom(conn, profile, edition::helper::DaysBefore(Time::Now(), 1));
}

bool KeepOpeningGridFrom(holdra::IConnection* conn, const EditionProfile& profile, const Time& yesterday) {
  if (!conn) return false;
  const DistinctList grid = GridOf(profile);
  const List stages = GridStagesOf(grid, a::EmptyLookupRequest(GridSpecOf(grid)));
  // The token is taken before the read, as the route takes it.
  const a::KeptRead kept = GridKeptAt(conn, stages, yesterday);
  a::KeptReading reading;  // an ask meeting this read waits for it
  if (!a::KeptLongAnswers::Shared().Claim(kept, reading)) return false;
  // Over the connection as given (owned by the caller).
  const std::shared_ptr<holdra::IConnection> shared(std::shared_ptr<void>(), conn);
  auto list = std::make_shared<a::KeptListText>();
  CountSpan span;
  bool made = true;
  std::string piece;
  const a::Rows r = a::Stream(shared, kGridReport, stages, [&](const M& doc) {
    if (!made) return;
    piece.clear();
    made = a::AppendItemText(piece, Value(GridRowOf(doc, yesterday, span)), list->items == 0) &&
           list->text.Append(piece);
    ++list->items;
  });
  if (r.noCursor || r.err || !made || !list->text.Finish() || !SpanTheList(*list, span, yesterday)) return false;
  return a::KeptLongAnswers::Shared().Keep(kept, std::move(list));
}

Value RegulatoryExcel(const BaseController& base, wendle::WebContext& k) {
  RouteScope route = OpenExport(base, k, "Download Excel", "GetExcel");
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  RegulatoryExportRequest req;
  // A body that does not decode ends the export before any file is touched.
  if (toolkit::Error e = k.GetPayload(req)) return a::ZeroFailure(e.Text());
  ReportExport x;
  x.report = "RegulatoryReporting";
  x.collection = "dataocirtrancereport";
  x.conditions.push_back(
      Value(M{{"suppliertype", Value(base.Profile().Reports.OutsideSupplierType)}}));
  x.conditions.push_back(Value(M{{"status", Value("C")}}));
  const bool idOk = BarrierConditions({req.Id, req.ReceivingCountry, req.SupplierCountry,
                                       req.Business, "", req.ReceiverLegalEntity,
                                       req.SupplierLegalEntity, req.Product},
                                      x.conditions);
  NoteFailure(idOk ? "" : "Invalid Id", ri, x);
  x.take = req.Take;
  x.skip = req.Skip;
  x.order = LoggedOrder(req.Sort, "receivercountry");
  x.header = {"Serial No",  "Receiver Country", "Supplier Country",   "Service Description",
              "Product",    "Barrier Type",     "Barrier Start Date", "No of Days"};
  x.row = [](const M& d, std::int64_t serial) {
    const Value start = d.Get("barrierstartdate");
    const Time yesterday = edition::helper::DaysBefore(Time::Now(), 1);
    return std::vector<std::string>{std::to_string(serial),
                                    Joined(d, "receivercountry", "receiverlegalentity"),
                                    Joined(d, "suppliercountry", "supplierlegalentity"),
                                    d.GetString("servicedescription"),
                                    d.GetString("productfunction"),
                                    d.GetString("barriertype"),
                                    start.AsTime() ? DateCell(start) : std::string(),
                                    std::to_string(CountDays(start, yesterday))};
  };
  x.owner = edition::engines::ExportOwner(k);
  return RunReportExport(base, ri, x);
}

}  // namespace edition::reports
