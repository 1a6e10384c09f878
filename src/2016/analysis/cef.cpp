// The CEF charts of the 2016 analysis page: the CEF products of the raw
// records, one subgroup's assessment with its validation dates, and one
// assessment criterion summed per subgroup.
#include <map>
#include <string>
#include <vector>

#include "2016/analysis/route.h"
#include "2016/analysis/routes.h"
#include "2016/analysis/terms.h"
#include "edition/analysis/cef.h"
#include "edition/analysis/filter.h"
#include "toolkit/convert.h"

namespace ed2016::analysis {

namespace a = edition::analysis;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The two business categories the CEF charts keep to.
List CefCategories() { return List{Value("Retail Products"), Value("Transaction Banking")}; }

// The list filter of the chart routes: twelve lists.
struct CefListRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory, Suppliertype, Categoryname, Pfpcritical, Cefcritical, Productfunction, Region,
      Functiontype;
  NORVEX_RECORD(CefListRequest, "ed2016.CefListRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype))
};

struct CefDetailRequest {
  std::string ProductFunction, ReceiverCountry, SubGroupid;
  NORVEX_RECORD(CefDetailRequest, "ed2016.CefDetailRequest", NV_FIELD(ProductFunction),
                NV_FIELD(ReceiverCountry), NV_FIELD(SubGroupid))
};

struct CefAssessmentRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, Categoryname, Productfunction;
  std::string Flag;
  NORVEX_RECORD(CefAssessmentRequest, "ed2016.CefAssessmentRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(Categoryname), NV_FIELD(Productfunction),
                NV_FIELD(Flag))
};

// The criteria by their labels, in the order the labels are tested.
struct Criterion {
  std::string_view label, field;
};
constexpr Criterion kCriteria[] = {
    {"Notional Outstanding in Booking Location", "notionaloutstandingbookinglocation"},
    {"Nature of Function - Impact - # of Customers/Counterparties", "customerscounterparties"},
    {"Estimated Market for Retail Functions", "retailfunctions"},
    {"Trade Value", "tradevalue"},
    {"Impact - # of Customer Accounts", "customeraccounts"},
    {"Liabilities", "liabilities"},
    {"Estimated Market for Non-Retail Functions", "nonretailfunctions"},
    {"Assets", "assets"},
    {"Trade Volume", "tradevolume"},
    {"Committed Facilities Value", "committedfacilities"},
    {"Supply-Side - # Alternative Providers", "alternativeproviders"},
};

// At most this many subgroups are charted.
constexpr std::size_t kMaxSubgroups = 10;

// The assessment chart's terms: no active term; the test countries left
// out without receiver countries.
const a::AnalysisTerms& AssessmentTerms() {
  static const a::AnalysisTerms t{{{"Productfunction", "subgroupname"},
                                   {"ReceiverCountry", "receivercountry",
                                    a::EmptyListRule::TestCountries},
                                   {"Categoryname", "categoryname"},
                                   {"ReceiverLegalEntity", "receiverlegalentity"}},
                                  false};
  return t;
}

// A criterion's stored value as a number: numbers as they are, numeric
// text by its value, anything else 0.
double Figure(const Value& v) { return toolkit::ToFloat64(v, 6, toolkit::RoundAuto); }

}  // namespace

namespace {

constexpr const char* kCefProductsName = "getproductnamecef";

List CefProductStages(const CefListRequest& req) {
  static const a::AnalysisTerms terms = WithoutTerm(StandardAnalysisTerms(), "Categoryname");
  M match = a::AnalysisMatchTerms(Value(req), terms);
  // Only the two CEF categories are read, whatever the request names.
  List kept = List::Make();
  for (const Value& v : req.Categoryname) {
    const std::string* s = v.AsString();
    if (s && (*s == "Transaction Banking" || *s == "Retail Products")) kept.push_back(v);
  }
  if (req.Categoryname.empty()) kept = CefCategories();
  if (kept.empty()) kept.push_back(Value(std::string(a::kSentinel)));
  match.Set("categoryname_", Value(M{{"$in", Value(kept)}}));
  return Stages({Stage("$match", Value(match)),
              Stage("$group", Value(M{{"_id", Value(M{{"productfunction", Value("$productfunction")},
                                                      {"receivercountry", Value("$receivercountry")},
                                                      {"subgroupid", Value("$subgroupid")},
                                                      {"cefcritical", Value("$cefcritical")}})}})),
              Stage("$sort", Value(M{{"_id.productfunction", Value(1)},
                                     {"_id.receivercountry", Value(1)}}))});
}

}  // namespace

Value GetProductNameCEF(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("GetProductNameCEF"));
  CefListRequest req;
  if (!route.Open(req, &StandardAnalysisTerms())) return route.Stop();
  // Made before for the same request over the same records (see kept.h).
  return route.KeptOrRead(base, "RawOCIRTranche", CefProductStages(req), kCefProductsName,
                          [](const List& rows) { return Value(rows); });
}

bool KeepOpeningCefProducts(holdra::IConnection* conn) {
  const CefListRequest req;  // the page's first ask
  return KeepOpeningAnswer(conn, "RawOCIRTranche", CefProductStages(req), kCefProductsName, Value(req),
                           [](const List& rows) { return Value(rows); });
}

Value GetProductNameCEFDetail(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("GetProductNameCEFDetail"));
  CefDetailRequest req;
  if (!route.Open(req)) return route.Stop();
  a::Frame& f = route.f;
  const std::int64_t subgroup = a::ParseSubgroupId(req.SubGroupid);
  if (req.ReceiverCountry.empty() || subgroup == 0) {
    // Answered before any read; the action record keeps its failure.
    return a::ZeroFailure("receivercountry or subgroupid, cannot be null");
  }
  // No assessment record is no error: the answer is the two empty dates. A
  // failed read of it is answered as the failure.
  const a::CefDetail d = a::CefAssessmentDetail(base, req.ReceiverCountry, subgroup);
  if (f.Read(d.read)) return f.NoCursor(Value());
  return f.Done(Value(d.record));
}

Value CEFAssessmentChart(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("get CEFAssessmentChart"));
  CefAssessmentRequest req;
  if (!route.Open(req)) return route.Stop();
  a::Frame& f = route.f;
  M match{{"categoryname", Value(M{{"$in", Value(CefCategories())}})}};
  const M terms = a::AnalysisMatchTerms(route.request, AssessmentTerms());
  for (const std::string& key : terms.Keys()) match.Set(key, terms.Get(key));
  const Criterion* chosen = nullptr;
  for (const Criterion& c : kCriteria) {
    if (c.label == req.Flag) {
      chosen = &c;
      break;
    }
  }
  // Per subgroup, the records per distinct value of the chosen criterion;
  // the sums are made here, so that criteria stored as numeric text count
  // by their value.
  M id{{"subgroupname", Value("$subgroupname")}};
  if (chosen) id.Set("value", Value("$" + std::string(chosen->field)));
  const a::Rows r = f.Pipe(
      base, "CEFAssessmentChart",
      Stages({Stage("$match", Value(match)),
              Stage("$group", Value(M{{"_id", Value(id)}, {"n", Value(M{{"$sum", Value(1)}})}})),
              Stage("$sort", Value(M{{"_id.subgroupname", Value(1)}}))}));
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return Value(f.ri);
  List out = List::Make();
  if (chosen) {
    std::vector<std::string> order;
    std::map<std::string, double> sums;
    for (const Value& v : r.rows.items()) {
      const M row = v.ToMap();
      const M g = row.Get("_id").ToMap();
      const std::string name = g.GetString("subgroupname");
      auto [it, fresh] = sums.try_emplace(name, 0.0);
      if (fresh) {
        if (order.size() == kMaxSubgroups) {
          sums.erase(it);
          continue;
        }
        order.push_back(name);
      }
      it->second += Figure(g.Get("value")) * double(row.GetInt("n"));
    }
    for (const std::string& name : order) {
      out.push_back(Value(M{{"_id", Value(name)},
                            {"Count", Value(toolkit::RoundingAuto64(sums[name], 6))}}));
    }
  }
  return f.Done(Value(out));
}

}  // namespace ed2016::analysis
