/*
 * Serves the regulatory reporting grid and its spreadsheet export, both read from
 * "dataocirtrancereport" with supplier type "FMI_TPS" and status "C". The grid builds its match
 * from a shared list definition and shapes the rows itself, while the export fills a description
 * with conditions, order, header and a row function and hands it to the report runner. Both count
 * a barrier's days from its start date up to yesterday. The fixed selection and the day count are
 * written out in each method, so a change to one has to be made in the other as well.
 */
#include "live/controllers/regulatoryreporting.h"

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/dates.h"
#include "edition/engines/exportjob.h"
#include "edition/reports/export.h"
#include "edition/reports/policy.h"
#include "live/models/reports.h"
#include "wendle/context.h"

namespace live {

using toolkit::List;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;
namespace a = edition::analysis;
namespace rep = edition::reports;

toolkit::Value RegulatoryReportingController::GetDataGridRegulatory(wendle::WebContext& k) {
  a::Frame f(*base, k, rep::kRegulatoryGrid);
  if (!f) return {};
  // The lists' conditions (the supplier type not read) after the fixed
  // selection.
  static const rep::DistinctList grid = [] {
    // Starts from the list definition of "GetReceiverCountry" and replaces its fixed conditions.
    // It is built once and shared by later requests, so it must hold nothing taken from a request.
    rep::DistinctList l = rep::ReportList("regulatoryreporting", "GetReceiverCountry");
    l.fixed = {{"suppliertype", Value("FMI_TPS")}, {"status", Value("C")}};
    return l;
  }();
  a::LookupSpec spec;
  // The request is decoded with the grid's own fields, so its values line up with the fields
  // DistinctListMatch works through below.
  spec.fields = grid.fields;
  a::LookupRequest req;
  f.Decode(a::DecodeLookupRequest(k, spec, req));
  // Only lists are searched for operator documents; a value that is no list gives a null pointer
  // and is passed over.
  for (const Value& v : req.values) {
    if (const List* l = v.AsList(); l && a::HasOperatorElement(l->items())) f.Refuse("");
  }
  // Sorting by _id gives the rows a fixed order from one request to the next.
  toolkit::List stages{Value(M{{"$match", Value(rep::DistinctListMatch(grid, req))}}),
                       Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  a::Rows r = f.Pipe(*base, "dataocirtrancereport", stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  List rows = List::Make();
  // Taken once before the loop, so all rows count to the same day even when midnight passes during
  // the request.
  const Time yesterday = edition::helper::DaysBefore(Time::Now(), 1);
  for (const Value& v : r.rows.items()) {
    const M doc = v.ToMap();
    M row = M::Make();
    const Value start = doc.Get("barrierstartdate");
    const Time* t = start.AsTime();
    // On 11 March, a start of 1 March is counted up to 10 March. A start date that is absent or no
    // time value counts 0 days.
    row.Set("countdays", Value(t ? edition::helper::WholeDays(*t, yesterday) : std::int64_t{0}));
    for (const char* key : {"servicedescription", "receivercountry", "receiverlegalentity",
                            "productfunction", "suppliercountry", "supplierlegalentity",
                            "barriertype"}) {
      // A nil value becomes an empty text, so each of these columns is present in every row.
      const Value text = doc.Get(key);
      row.Set(key, text.IsNil() ? Value(std::string()) : text);
    }
    // The key is left out when the document lacks it. A time is turned to local time, and any
    // other stored value is passed on as it is.
    if (doc.Has("barrierstartdate")) row.Set("barrierstartdate", t ? Value(t->InLocal()) : start);
    rows.push_back(Value(row));
  }
  return f.Done(Value(rows));
}

toolkit::Value RegulatoryReportingController::GetExcel(wendle::WebContext& k) {
  auto route = base->Open(k, "Download Excel", "GetExcel", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  StatusExcelRequest req;
  // A body that does not decode ends the export before any file is touched.
  if (toolkit::Error e = k.GetPayload(req)) return a::ZeroFailure(e.Text());
  rep::ReportExport x;
  x.report = "RegulatoryReporting";
  x.collection = "dataocirtrancereport";
  x.conditions.push_back(Value(M{{"suppliertype", Value("FMI_TPS")}}));
  x.conditions.push_back(Value(M{{"status", Value("C")}}));
  // The values are matched by position, so the empty fifth entry has to stay to keep the following
  // ones in place. The call adds its conditions to the two fixed ones above.
  const bool idOk = rep::BarrierConditions({req.Id, req.ReceivingCountry, req.SupplierCountry,
                                            req.Business, "", req.ReceiverLegalEntity,
                                            req.SupplierLegalEntity, req.Product},
                                           x.conditions);
  // An Id that is not accepted does not end the method here: the failure is noted on the result
  // and the export, and the runner is still called with both.
  rep::NoteFailure(idOk ? "" : "Invalid Id", ri, x);
  x.take = req.Take;
  x.skip = req.Skip;
  x.order = rep::LoggedOrder(req.Sort, "receivercountry");
  // The eight titles and the eight cells returned by the row function are matched only by their
  // order, so a column has to be added or moved in both.
  x.header = {"Serial No",  "Receiver Country", "Supplier Country",   "Service Description",
              "Product",    "Barrier Type",     "Barrier Start Date", "No of Days"};
  // Captures nothing from the request and works from the document and serial number alone.
  // Yesterday is worked out anew for each row. Without a valid start time the date cell is empty
  // and the day count is 0.
  x.row = [](const M& d, std::int64_t serial) {
    const Value start = d.Get("barrierstartdate");
    const Time* t = start.AsTime();
    const Time yesterday = edition::helper::DaysBefore(Time::Now(), 1);
    return std::vector<std::string>{std::to_string(serial),
                                    rep::Joined(d, "receivercountry", "receiverlegalentity"),
                                    rep::Joined(d, "suppliercountry", "supplierlegalentity"),
                                    d.GetString("servicedescription"),
                                    d.GetString("productfunction"),
                                    d.GetString("barriertype"),
                                    t ? rep::DateCell(start) : std::string(),
                                    std::to_string(t ? edition::helper::WholeDays(*t, yesterday) : 0)};
  };
  x.owner = edition::engines::ExportOwner(k);
  return rep::RunReportExport(*base, ri, x);
}

}  // namespace live
