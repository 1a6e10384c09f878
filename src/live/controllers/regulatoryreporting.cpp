#include "live/controllers/regulatoryreporting.h"

#include "edition/analysis/frame.h"
#include "edition/helper/dates.h"
#include "edition/reports/policy.h"
#include "edition/routes/pages.h"
#include "wendle/context.h"

namespace live {

using toolkit::List;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;
namespace a = edition::analysis;
namespace rep = edition::reports;

toolkit::Value RegulatoryReportingController::Default(wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(*base, k,
                                          edition::routes::AdminPage{{}, "View Page", true});
}

toolkit::Value RegulatoryReportingController::GetDataGridRegulatory(wendle::WebContext& k) {
  a::Frame f(*base, k, rep::kRegulatoryGrid);
  if (!f) return {};
  // The lists' conditions (the supplier type not read) after the fixed
  // selection.
  static const rep::DistinctList grid = [] {
    rep::DistinctList l = rep::ReportList("regulatoryreporting", "GetReceiverCountry");
    l.fixed = {{"suppliertype", Value("FMI_TPS")}, {"status", Value("C")}};
    return l;
  }();
  a::LookupSpec spec;
  spec.fields = grid.fields;
  a::LookupRequest req;
  f.Decode(a::DecodeLookupRequest(k, spec, req));
  for (const Value& v : req.values) {
    if (const List* l = v.AsList(); l && a::HasOperatorElement(l->items())) f.Refuse("");
  }
  toolkit::List stages{Value(M{{"$match", Value(rep::DistinctListMatch(grid, req))}}),
                       Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  a::Rows r = f.Pipe(*base, "dataocirtrancereport", stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  List rows = List::Make();
  for (const Value& v : r.rows.items()) {
    const M doc = v.ToMap();
    const Time yesterday = edition::helper::DaysBefore(Time::Now(), 1);
    M row = M::Make();
    const Value start = doc.Get("barrierstartdate");
    const Time* t = start.AsTime();
    row.Set("countdays", Value(t ? edition::helper::WholeDays(*t, yesterday) : std::int64_t{0}));
    for (const char* key : {"servicedescription", "receivercountry", "receiverlegalentity",
                            "productfunction", "suppliercountry", "supplierlegalentity",
                            "barriertype"}) {
      const Value text = doc.Get(key);
      row.Set(key, text.IsNil() ? Value(std::string()) : text);
    }
    if (doc.Has("barrierstartdate")) row.Set("barrierstartdate", t ? Value(t->InLocal()) : start);
    rows.push_back(Value(row));
  }
  return f.Done(Value(rows));
}

}  // namespace live
