// The CEF products of the OCIR analysis page and one product's assessment
// with its validation dates.
#include <string>
#include <vector>

#include "edition/analysis/cef.h"
#include "edition/analysis/frame.h"
#include "edition/routes/charts.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

a::FramePolicy Policy(RouteSet set, std::string_view label) {
  return set == RouteSet::Analysis ? a::ChartPolicy(label) : a::ChartCopyPolicy();
}

// The detail's request: the three values a product row carries.
struct CefDetailRequest {
  std::string ProductFunction;
  std::string ReceiverCountry;
  std::string SubGroupid;
  NORVEX_RECORD(CefDetailRequest, "analysis.CefDetailRequest", NV_FIELD(ProductFunction),
                NV_FIELD(ReceiverCountry), NV_FIELD(SubGroupid))
};

// The six criteria the assessment table holds as text.
constexpr const char* kTextCriteria[] = {"customeraccounts",   "liabilities",
                                         "customerscounterparties", "retailfunctions",
                                         "nonretailfunctions", "alternativeproviders"};

// The first row of the aggregation: no cursor, or the fetch's failure (no
// row at all included), as a read of every row reports them.
a::Rows PipeFirst(const BaseController& base, std::string_view collection, List stages) {
  a::Rows out;
  if (!base.Ctx.Connection) {
    out.noCursor = true;
    return out;
  }
  auto q = base.Ctx.Connection->NewQuery();
  q->Command("pipe", Value(std::move(stages)))->From(std::string(collection));
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    out.noCursor = true;
    return out;
  }
  Value row{M::Make()};
  out.err = cur.value->Fetch(row, 1, false);
  if (!out.err) out.rows.push_back(row);
  cur.value->Close();
  q->Close();
  return out;
}

// The "_id.functiontype" term: the products only, whatever the list asks.
Value ProductTerm(const std::vector<Value>& list) {
  if (list.empty()) return Value("Product");
  List kept = List::Make();
  for (const Value& v : list) {
    if (const std::string* s = v.AsString(); s && *s == "Product") kept.push_back(v);
  }
  if (kept.empty()) return Value("randomstringok");
  return Value(M{{"$in", Value(kept)}});
}

}  // namespace

Value GetProductNameCEF(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, Policy(set, "GetProductNameCEF"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  std::vector<Value> types;
  std::swap(types, req.Functiontype);
  M match = a::Match(a::Terms(req), a::MatchVariant::Grouped);
  match.Set("_id.functiontype", ProductTerm(types));
  M id = M::Make();
  for (const char* field :
       {"productfunction", "receivercountry", "subgroupid", "cefcritical", "categoryname_"}) {
    id.Set(field, Value(std::string("$_id.") + field));
  }
  // The copy sorts on two of the four keys.
  M sort = M::Make();
  if (set == RouteSet::Analysis) sort.Set("_id.categoryname_", Value(1));
  sort.Set("_id.productfunction", Value(1));
  sort.Set("_id.receivercountry", Value(1));
  if (set == RouteSet::Analysis) sort.Set("_id.cefcritical", Value(1));
  const a::Rows r = f.Pipe(base, "_productnamecef",
                           Stages({Stage("$match", Value(match)),
                                   Stage("$group", Value(M{{"_id", Value(id)}})),
                                   Stage("$sort", Value(sort))}));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

Value GetProductNameCEFDetail(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, Policy(set, "GetProductNameCEFDetail"));
  if (!f) return {};
  CefDetailRequest req;
  f.Decode(k.GetPayload(req));
  const std::int64_t subgroup = a::ParseSubgroupId(req.SubGroupid);
  if (req.ReceiverCountry.empty() || subgroup == 0) {
    // Answered before any read; the action record keeps its failure.
    return a::ZeroFailure("receivercountry or subgroupid, cannot be null");
  }
  const a::Rows r = PipeFirst(
      base, "CEFAssessmentChart",
      Stages({Stage("$match", Value(M{{"receivercountry", Value(req.ReceiverCountry)},
                                      {"sbgroupid", Value(subgroup)}}))}));
  f.Read(r);
  M rec = r.rows.size() ? r.rows.at(0).ToMap() : M::Make();
  if (rec.IsNil()) rec = M::Make();
  if (set == RouteSet::Analysis) {
    for (const char* key : kTextCriteria) {
      if (rec.Has(key)) {
        rec.Set(key, Value(toolkit::ToFloat64(Value(rec.GetString(key)), 6, toolkit::RoundAuto)));
      }
    }
  }
  rec.Set("lastvalidation", Value(""));
  rec.Set("nextvalidation", Value(""));
  if (rec.Has("sbgroupid")) {
    // The CEF report row of the subgroup; any failure reads as none.
    const a::Rows report =
        a::Find(base, "datacefreport", {holdra::Filter{"subgroupid", "$eq", rec.Get("sbgroupid")}});
    const M row = report.rows.size() ? report.rows.at(0).ToMap() : M::Make();
    const M setting = a::SettingAssessmentDate(base, row.GetString("countryname"));
    const a::ValidationDates d = a::CefValidationDates(row, setting);
    rec.Set("lastvalidation", Value(d.last));
    rec.Set("nextvalidation", Value(d.next));
  }
  return f.Done(Value(rec));
}

}  // namespace edition::routes
