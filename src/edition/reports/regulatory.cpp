#include "edition/reports/regulatory.h"

#include "edition/analysis/frame.h"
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

}  // namespace

Value RegulatoryGrid(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, kRegulatoryGrid);
  if (!f) return {};
  // The lists' conditions (the supplier type not read) after the fixed
  // selection.
  DistinctList grid = ReportList("regulatoryreporting", "GetReceiverCountry");
  grid.fixed = {{"suppliertype", Value(base.Profile().Reports.OutsideSupplierType)},
                {"status", Value("C")}};
  a::LookupSpec spec;
  spec.fields = grid.fields;
  a::LookupRequest req;
  f.Decode(a::DecodeLookupRequest(k, spec, req));
  for (const Value& v : req.values) {
    if (const List* l = v.AsList(); l && a::HasOperatorElement(l->items())) f.Refuse("");
  }
  // Only the fields a row shows are read (a report record holds some forty).
  static constexpr const char* kTexts[] = {"servicedescription", "receivercountry", "receiverlegalentity",
                                           "productfunction",    "suppliercountry", "supplierlegalentity",
                                           "barriertype"};
  M shown{{"barrierstartdate", Value(1)}};
  for (const char* key : kTexts) shown.Set(key, Value(1));
  List stages{Value(M{{"$match", Value(DistinctListMatch(grid, req))}}),
              Value(M{{"$sort", Value(M{{"_id", Value(1)}})}}), Value(M{{"$project", Value(shown)}})};
  a::Rows r = f.Pipe(base, "dataocirtrancereport", stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  List rows = List::Make();
  const Time yesterday = edition::helper::DaysBefore(Time::Now(), 1);
  for (const Value& v : r.rows.items()) {
    const M doc = v.ToMap();
    M row = M::Make();
    const Value start = doc.Get("barrierstartdate");
    row.Set("countdays", Value(CountDays(start, yesterday)));
    for (const char* key : kTexts) {
      const Value text = doc.Get(key);
      row.Set(key, text.IsNil() ? Value(std::string()) : text);
    }
    if (doc.Has("barrierstartdate")) {
      const Time* t = start.AsTime();
      row.Set("barrierstartdate", t ? Value(t->InLocal()) : start);
    }
    rows.push_back(Value(row));
  }
  return f.Done(Value(rows));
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
