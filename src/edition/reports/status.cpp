#include "edition/reports/routes.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "edition/analysis/frame.h"
#include "edition/analysis/scenarios.h"
#include "edition/models/models.h"
#include "edition/engines/exportjob.h"
#include "edition/reports/export.h"
#include "edition/reports/policy.h"
#include "edition/reports/requests.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "wendle/context.h"

namespace edition::reports {


using holdra::Filter;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace a = edition::analysis;

namespace {

std::vector<Value> Placeholders() {
  std::vector<Value> v;
  for (std::string_view c : a::kPlaceholderCountries) v.emplace_back(std::string(c));
  return v;
}

// The grid's conditions: exact texts, the placeholder exclusion on a side
// without a country, $in lists.
std::vector<Filter> GridConditions(const StatusGridRequest& r) {
  std::vector<Filter> w;
  auto side = [&](const std::string& chosen, const char* field) {
    if (!chosen.empty()) w.push_back(Filter{field, "$eq", Value(chosen)});
    else w.push_back(holdra::Nin(field, Placeholders()));
  };
  side(r.ReceiverCountry, "receivercountry");
  side(r.SupplierCountry, "suppliercountry");
  if (!r.Productfunction.empty()) w.push_back(holdra::In("productfunction", r.Productfunction));
  if (!r.Suppliertype.empty()) w.push_back(Filter{"suppliertype", "$eq", Value(r.Suppliertype)});
  if (!r.Categoryname.empty()) w.push_back(Filter{"categoryname_", "$eq", Value(r.Categoryname)});
  if (!r.ReceiverLegalEntity.empty()) {
    w.push_back(holdra::In("receiverlegalentity", r.ReceiverLegalEntity));
  }
  if (!r.SupplierLegalEntity.empty()) {
    w.push_back(holdra::In("supplierlegalentity", r.SupplierLegalEntity));
  }
  return w;
}

// The document keys of the records the grid answers: the only names a sort
// may take.
bool IsRecordKey(const std::string& key) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const toolkit::FieldInfo& f : edition::DataOCIRTrancheReportModel::RecordTypeInfo().fields) {
      out.push_back(f.bson);
    }
    return out;
  }();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The order of the first sort entry: its field in lower case (empty:
// "receivercountry"), "-" first unless the direction is empty or exactly
// "asc". None when the field is not a document key (the database's own
// order, as a sort on a key no document holds gives).
std::vector<std::string> GridOrder(const std::vector<M>& sort) {
  std::string field, dir;
  FirstSort(sort, field, dir);
  if (field.empty()) field = "receivercountry";
  if (!IsRecordKey(field)) return {};
  return {(!dir.empty() && dir != "asc" ? "-" : "") + field};
}

}  // namespace

Value GetDataGridStatus(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, kStatusGrid);
  if (!f) return {};
  StatusGridRequest req;
  f.Decode(k.GetPayload(req));
  const std::vector<Filter> where = GridConditions(req);
  if (a::HasOperatorElement(req.Productfunction) || a::HasOperatorElement(req.ReceiverLegalEntity) ||
      a::HasOperatorElement(req.SupplierLegalEntity)) {
    f.Fail(std::string(a::kOperatorElement));
    return Value(f.ri);
  }
  if (!base.Ctx.Connection) {
    f.Fail("Connection is not open");
    return Value(f.ri);
  }
  M options = M::Make();
  options.Set("where", Value(holdra::And(where)));
  List order = List::Make();
  for (const std::string& o : GridOrder(req.Sort)) order.push_back(Value(o));
  options.Set("order", Value(order));
  // A page holds at most the grids' page limit.
  const a::PageBounds bounds = a::BoundedPage(req.Skip, req.Take);
  options.Set("skip", Value(std::max<std::int64_t>(bounds.skip, 0)));
  options.Set("limit", Value(std::max<std::int64_t>(bounds.take, 0)));
  // The page, then the count: a failure of either answers the envelope with
  // the failure and no data (never a count beside an error, read as the
  // grid's size).
  edition::DataOCIRTrancheReportModel model = edition::NewDataOCIRTrancheReportModel();
  orm::DataContext ctx = base.Ctx;  // the edition's connection, shared
  auto cur = ctx.Find(model, options);
  std::optional<Value> page;
  if (!cur.value) {
    f.Fail(cur.err ? cur.err.Text() : std::string(a::kNoCursor));
    return Value(f.ri);
  } else {
    std::vector<edition::DataOCIRTrancheReportModel> records;
    toolkit::Error read = holdra::FetchInto(*cur.value, records, 0, false);
    cur.value->Close();
    if (read) {
      f.Fail(read.Text());
      f.ri.Data = Value();
      return Value(f.ri);
    } else {
      page = toolkit::ToValue(records);
    }
  }
  // The count of every match, taken by the database.
  auto q = base.Ctx.Connection->NewQuery();
  q->Where(where)->From("dataocirtrancereport");
  auto counted = q->Cursor(M());
  std::int64_t count = 0;
  if (!counted.value) {
    q->Close();
    f.Fail(counted.err ? counted.err.Text() : std::string(a::kNoCursor));
    return Value(f.ri);
  } else {
    count = counted.value->Count();
    counted.value->Close();
    q->Close();
  }
  M grid = M::Make();
  if (page) grid.Set("Records", *page);
  grid.Set("Count", Value(count));
  // More rows asked than a page holds: the answer says its rows are cut.
  a::SayPageCut(grid, req.Skip, req.Take, count);
  const Value data(grid);
  if (f.Failed()) {
    // A body that did not decode stays recorded; the data is still given.
    f.ri.Data = data;
    return Value(f.ri);
  }
  return f.DoneEnvelope(data);
}

Value GetStatusExcel(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Download Excel", "GetExcel", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  StatusExcelRequest req;
  ReportExport x;
  x.report = "StatusReporting";
  x.collection = "dataocirtrancereport";
  NoteFailure(k.GetPayload(req).Text(), ri, x);
  const bool idOk = BarrierConditions(
      {req.Id, req.ReceivingCountry, req.SupplierCountry, req.Business, req.Suppliertype,
       req.ReceiverLegalEntity, req.SupplierLegalEntity, req.Product},
      x.conditions);
  NoteFailure(idOk ? "" : "Invalid Id", ri, x);
  x.take = req.Take;
  x.skip = req.Skip;
  x.order = LoggedOrder(req.Sort, "receivercountry");
  x.header = {"Serial No", "Receiver Country", "Supplier Country", "Service Description",
              "Product",   "Service Type",     "Barrier Type"};
  x.row = [](const M& d, std::int64_t serial) {
    return std::vector<std::string>{std::to_string(serial),
                                    Joined(d, "receivercountry", "receiverlegalentity"),
                                    Joined(d, "suppliercountry", "supplierlegalentity"),
                                    d.GetString("servicedescription"),
                                    d.GetString("productfunction"),
                                    d.GetString("suppliertype"),
                                    d.GetString("barriertype")};
  };
  x.owner = edition::engines::ExportOwner(k);
  return RunReportExport(base, ri, x);
}

}  // namespace edition::reports
