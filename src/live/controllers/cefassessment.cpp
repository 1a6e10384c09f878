/*
 * Answers the data requests of the CEF assessment page with aggregations over the menu, report and
 * chart collections. Each handler opens a Frame with its own policy, decodes the payload, builds a
 * pipeline, runs it through the Frame and returns by Done. The small condition helpers decide what
 * an empty filter means, so the handlers agree on it. GetFields and GetDetailsReport also reshape
 * the rows after they are read.
 */
#include "live/controllers/cefassessment.h"

#include <algorithm>
#include <map>
#include <set>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/partskey.h"
#include "edition/helper/sort.h"
#include "edition/reports/policy.h"
#include "live/helper/mgo.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace a = edition::analysis;
namespace rep = edition::reports;

namespace {

// {"$in": list} when given, else the condition of the empty list.
void InOr(M& cond, const char* key, const std::vector<Value>& list, const Value& otherwise) {
  // With an empty list and a nil `otherwise` the key stays out of the condition, so the field
  // restricts nothing; an empty $in would match no document.
  if (!list.empty()) cond.Set(key, a::InCondition(list));
  else if (!otherwise.IsNil()) cond.Set(key, otherwise);
}

// In MongoDB $ne also matches documents that lack the field, so this drops rows with an empty text
// but keeps rows without the field.
Value NotEmptyText() { return Value(M{{"$ne", Value(std::string())}}); }

// The country key is set in either case: without a choice it gets the placeholder condition
// instead of being left out.
Value CountryCondition(const std::string& chosen) {
  return chosen.empty() ? a::PlaceholderCondition() : Value(chosen);
}

// A product name as the page shows it: trimmed, "-" deleted, "&" a blank.
std::string CleanProduct(const std::string& name) {
  // Inner blanks are not collapsed: "FX & Rates - Spot" becomes "FX", three blanks, "Rates", two
  // blanks, "Spot". Trimming comes first, so "- Loans" keeps the blank that followed the hyphen.
  const auto first = name.find_first_not_of(" \t\r\n\v\f");
  // A name that is empty or all white space ends here; otherwise the search from the end below
  // must find a character too.
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of(" \t\r\n\v\f");
  std::string out;
  for (char c : name.substr(first, last - first + 1)) {
    if (c == '-') continue;
    out.push_back(c == '&' ? ' ' : c);
  }
  return out;
}

// One operator element in one of the three lists is enough. These lists end up inside query
// conditions, so they are tested before the pipeline is built.
bool HasOperator(const CEFReport2& r) {
  return a::HasOperatorElement(r.LegalEntity) || a::HasOperatorElement(r.Business) ||
         a::HasOperatorElement(r.Productfunction);
}

}  // namespace

M CEFAssessmentController::FilterTkm(const CEFReport& r, M cond) {
  cond.Set("country", CountryCondition(r.ReceivingCountry));
  InOr(cond, "legal", r.LegalEntity, NotEmptyText());
  return cond;
}

// An empty request gives two conditions, the placeholder on countryname and the non-empty test on
// receiverlegalentity; categoryname and subgroupname are then absent.
M CEFAssessmentController::FilterTkm2(const CEFReport2& r, M cond) {
  cond.Set("countryname", CountryCondition(r.ReceivingCountry));
  InOr(cond, "categoryname", r.Business, Value());
  InOr(cond, "receiverlegalentity", r.LegalEntity, NotEmptyText());
  InOr(cond, "subgroupname", r.Productfunction, Value());
  return cond;
}

toolkit::Value CEFAssessmentController::GetData(wendle::WebContext& k) {
  a::Frame f(*base, k, rep::kCefGetData);
  if (!f) return {};
  CEFReport req;
  f.Decode(k.GetPayload(req));
  if (a::HasOperatorElement(req.LegalEntity)) f.Refuse("");
  toolkit::List stages{Value(M{{"$match", Value(FilterTkm(req, M::Make()))}})};
  a::Rows r = f.Pipe(*base, "CEFAssessmentMenu", stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

toolkit::Value CEFAssessmentController::GetFields(wendle::WebContext& k) {
  a::Frame f(*base, k, rep::kCefGetFields);
  if (!f) return {};
  CEFReport req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  // Collects the distinct subgroup ids of the "Product" rows first, because the report collection
  // is then matched by these ids and not by function type.
  auto ids = MgoInFind("RawOCIRTranche", "Distinct", M{{"functiontype", Value("Product")}},
                       "subgroupid");
  // This lookup does not run through the Frame's pipeline, so its error is turned into an answer
  // here.
  if (ids.err) return a::ZeroFailure(ids.err.Text());
  std::vector<Value> in;
  for (const std::string& id : ids.value) in.emplace_back(id);
  // Grouping on all eight fields returns each combination once. MongoDB puts the key under _id,
  // which is why the loop below reads _id first.
  const M group{{"regionname", Value("$regionname")},
                {"countryname", Value("$countryname")},
                {"receiverlegalentity", Value("$receiverlegalentity")},
                {"categoryname", Value("$categoryname")},
                {"subgroupname", Value("$subgroupname")},
                {"isactive", Value("$isactive")},
                {"criticalind", Value("$criticalind")},
                {"subgroupid", Value("$subgroupid")}};
  toolkit::List stages{
      Value(M{{"$match", Value(M{{"subgroupid", a::InCondition(in)}})}}),
      Value(M{{"$group", Value(M{{"_id", Value(group)}})}}),
  };
  a::Rows r = f.Pipe(*base, "rawcefreport", stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));

  // Categories in the order first seen; each pair (category directly
  // followed by product) once.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> products;
  std::set<std::string> pairs;
  for (const Value& v : r.rows.items()) {
    const M key = v.ToMap().Get("_id").ToMap();
    const std::string category = key.GetString("categoryname");
    const std::string product = key.GetString("subgroupname");
    if (!products.count(category)) {
      order.push_back(category);
      // operator[] creates the empty product list, so the count test above finds the category next
      // time and `order` receives it once.
      products[category];
    }
    // A pair can arrive in several rows, since the group key also holds region, country and legal
    // entity. A product seen in two countries is listed once.
    if (pairs.insert(edition::PartsKey({category, product})).second) products[category].push_back(product);
  }
  // The order of first sight ends here: categories go out in byte order, where "Trade" comes
  // before "cash".
  std::sort(order.begin(), order.end());
  List out = List::Make();
  for (const std::string& category : order) {
    std::vector<std::string>& names = products[category];
    // std::sort is not stable, so names that ByLength treats as equal may come out in either
    // order.
    std::sort(names.begin(), names.end(), edition::ByLength);
    List fields = List::Make();
    // Cleaning comes last; sorting and de-duplication used the stored names with their hyphens and
    // blanks.
    for (const std::string& name : names) fields.push_back(Value(M{{"field", Value(CleanProduct(name))}}));
    out.push_back(Value(M{{"categoryname", Value(category)}, {"product", Value(fields)}}));
  }
  return f.Done(Value(out));
}

toolkit::Value CEFAssessmentController::GetDetailsReport(wendle::WebContext& k) {
  a::Frame f(*base, k, rep::kCefGetDetailsReport);
  if (!f) return {};
  CEFReport2 req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  if (HasOperator(req)) f.Refuse("");
  // The report condition with the country under the chart's own field.
  M cond = M::Make();
  // FilterTkm2 would write countryname, so it cannot be reused here. The other three conditions
  // are the same as there and need to stay in step.
  cond.Set("receivercountry", CountryCondition(req.ReceivingCountry));
  InOr(cond, "categoryname", req.Business, Value());
  InOr(cond, "receiverlegalentity", req.LegalEntity, NotEmptyText());
  InOr(cond, "subgroupname", req.Productfunction, Value());
  // The group key in a fixed order (the sort decides by it first to last).
  const M key{{"status", Value("$status")},
              {"countryname", Value("$receivercountry")},
              {"receiverlegalentity", Value("$receiverlegalentity")},
              {"categoryname", Value("$categoryname")},
              {"subgroupname", Value("$subgroupname")},
              {"firmspecificestimatedmarketforretailfunctions", Value("$retailfunctions")},
              {"firmspecificestimatedmarketfornonretailfunctions", Value("$nonretailfunctions")},
              {"natureoffunctionimpactofcustomeraccounts", Value("$customeraccounts")},
              {"natureoffunctionimpactofcustomerscounterparties", Value("$customerscounterparties")},
              {"firmspecificliabilities", Value("$liabilities")},
              {"natureoffunctionsupplysidealternativeproviders", Value("$alternativeproviders")}};
  // Builds one accumulator: sum("assets") gives {"$sum": "$assets"}.
  auto sum = [](const char* field) { return Value(M{{"$sum", Value(std::string("$") + field)}}); };
  const M group{{"_id", Value(key)},
                {"SpecificAssets", sum("assets")},
                {"CommittedFacilitiesValue", sum("committedfacilities")},
                {"TradeVolume", sum("tradevolume")},
                {"TradeValue", sum("tradevalue")},
                {"NotionalOutstandingBooking", sum("notionaloutstandingbookinglocation")}};
  toolkit::List stages{Value(M{{"$match", Value(cond)}}), Value(M{{"$group", Value(group)}}),
                       Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  a::Rows r = f.Pipe(*base, "CEFAssessmentChart", stages);
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  // These are the names given in the group key above, not the stored field names. A name that
  // differs from the key is skipped without an error.
  static const char* const kCriteria[] = {
      "natureoffunctionimpactofcustomeraccounts", "firmspecificliabilities",
      "natureoffunctionimpactofcustomerscounterparties",
      "firmspecificestimatedmarketforretailfunctions",
      "firmspecificestimatedmarketfornonretailfunctions",
      "natureoffunctionsupplysidealternativeproviders"};
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    M id = row.Get("_id").ToMap();
    for (const char* c : kCriteria) {
      // MongoDB omits a key field from _id when the grouped documents lack it; the test keeps it
      // absent instead of letting Set add it.
      if (!id.Has(c)) continue;
      // Conversion follows grouping, so the texts "0.5" and "0.50" remain two rows with the same
      // number. `id` is not stored back into the row: the answer relies on a copied M sharing its
      // contents.
      id.Set(c, Value(toolkit::ToFloat64(Value(id.GetString(c)), 6, "RoundAuto")));
    }
  }
  return f.Done(Value(r.rows));
}

}  // namespace live
