// The 2016 CEF assessment page's data routes. Every one answers a bare list;
// no cursor and a failed fetch answer the envelope with the failure (never
// [] or the rows read before it); a body that does not decode is read as far
// as it goes. Each failure stays in the action record, which says success
// only when nothing failed.
#include "2016/controllers/cefassessment.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/reports/lists.h"
#include "holdra/filter.h"
#include "toolkit/bytes.h"
#include "wendle/context.h"

namespace ed2016::cefassessment {

namespace a = edition::analysis;
namespace rep = edition::reports;
using a::Rule;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

const char* const kRawCef = "rawcefreport";
const char* const kMenu = "CEFAssessmentMenu";

// Decode failures are recorded and the route goes on; no cursor and a
// failed fetch answer the failure.
a::FramePolicy Policy(std::string_view action, std::string_view label, std::string_view success) {
  a::FramePolicy p;
  p.label = label;
  p.action = action;
  p.success = success;
  return p;
}

Value NotEmptyText() { return Value(M{{"$ne", Value(std::string())}}); }

// The country of the assessment rows: the chosen one, else none of the
// placeholder countries.
Value CountryCondition(const std::string& chosen) {
  return chosen.empty() ? a::PlaceholderCondition() : Value(chosen);
}

void InIfAny(M& cond, const char* key, const std::vector<Value>& list) {
  if (!list.empty()) cond.Set(key, a::InCondition(list));
}

rep::DistinctList Lookup(const char* label, const char* collection, const char* grouped,
                         std::vector<std::pair<std::string, Value>> fixed, std::vector<a::LookupField> fields) {
  return rep::DistinctList{Policy("Search Data", label, "Search Data Success"), collection, grouped,
                           std::move(fixed), std::move(fields)};
}

a::LookupField Country() { return a::Text("ReceivingCountry", Rule::EqualElsePlaceholders, "countryname"); }
a::LookupField Business() { return a::ListOn("Business", Rule::In, "categoryname"); }
a::LookupField Product() { return a::ListOn("Productfunction", Rule::In, "subgroupname"); }

const std::map<std::string, rep::DistinctList>& Lists() {
  static const std::map<std::string, rep::DistinctList> t = [] {
    std::map<std::string, rep::DistinctList> m;
    // The chosen country is not used: every non-placeholder country.
    m["GetReceiverCountry"] =
        Lookup("GetReceiverCountry", kMenu, "country", {{"country", a::PlaceholderCondition()}},
               {a::Text("ReceivingCountry", Rule::Ignored, "country"),
                a::ListOn("LegalEntity", Rule::InElseNotEmpty, "legal")});
    m["GetLegalEntity"] = Lookup("GetLegalEntity", kRawCef, "receiverlegalentity",
                                 {{"receiverlegalentity", NotEmptyText()}}, {Country(), Business(), Product()});
    m["GetBusiness"] =
        Lookup("GetBusiness", kRawCef, "categoryname", {},
               {Country(), a::ListOn("LegalEntity", Rule::InElseNotEmpty, "receiverlegalentity"), Business(),
                Product()});
    // "legal" names a field the assessment rows lack: it excludes nothing.
    m["GetProductFunction"] =
        Lookup("GetProductFunction", kRawCef, "subgroupname", {{"legal", NotEmptyText()}},
               {Country(), a::ListOn("LegalEntity", Rule::In, "receiverlegalentity"), Business(), Product()});
    return m;
  }();
  return t;
}


}  // namespace

std::string ProductOf(const std::string& subgroup) {
  const auto at = subgroup.find(" - ");
  return at == std::string::npos ? subgroup : subgroup.substr(0, at);
}

double FigureValue(const Value& v) {
  if (const std::int32_t* i = v.AsInt32()) return *i;
  if (const std::int64_t* i = v.AsInt64()) return static_cast<double>(*i);
  if (const std::uint64_t* u = v.AsUInt64()) return static_cast<double>(*u);
  if (const double* d = v.AsDouble()) return std::isfinite(*d) ? *d : 0.0;
  const std::string* s = v.AsString();
  if (!s) return 0;
  const auto first = s->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return 0;
  const auto last = s->find_last_not_of(" \t\r\n");
  const std::string t = s->substr(first, last - first + 1);
  // Decimal numbers only (no hexadecimal, infinity or NaN spellings).
  if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return 0;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(d)) return 0;
  return d;
}

Value GetData(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("Get Data", "GetData", "Get Data Success"));
  if (!f) return {};
  const a::NamedRequest req = a::DecodeNamed(k, {"ReceivingCountry"}, {"LegalEntity"});
  f.Decode(req.err);
  // A list that held an operator document was left empty by the decoder:
  // the request is refused, never read without that list.
  if (req.refused) f.Refuse("");
  const std::vector<Value> legal = req.List("LegalEntity");
  M match = M::Make();
  const std::string country = req.Text("ReceivingCountry");
  if (!country.empty()) match.Set("country", Value(country));
  InIfAny(match, "legal", legal);
  a::Rows r = f.Pipe(base, kMenu, List{Value(M{{"$match", Value(match)}})});
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

Value GetFields(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("Get Data", "GetFields", "Get Data Success"));
  if (!f) return {};
  const std::vector<Value> categories = {Value("Transaction Banking"), Value("Retail Products")};
  a::Rows r = f.Grouped(base, kRawCef, {holdra::And(std::vector<holdra::Filter>{holdra::In("categoryname", categories)})},
                        {}, {"categoryname", "subgroupname"});
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  // Categories and products in the order first seen; each pair once.
  std::vector<std::string> categoryOrder, productOrder;
  std::set<std::string> seenCategory, seenProduct;
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Value& v : r.rows.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    const std::string category = id.GetString("categoryname");
    const std::string product = ProductOf(id.GetString("subgroupname"));
    pairs.insert({category, product});
    if (seenProduct.insert(product).second) productOrder.push_back(product);
    if (seenCategory.insert(category).second) categoryOrder.push_back(category);
  }
  List out = List::Make();
  for (const std::string& category : categoryOrder) {
    List fields = List::Make();
    for (const std::string& product : productOrder) {
      if (!product.empty() && pairs.count({category, product})) fields.push_back(Value(M{{"field", Value(product)}}));
    }
    out.push_back(Value(M{{"Category", Value(category)}, {"product", Value(fields)}}));
  }
  return f.Done(Value(out));
}

Value ListRoute(const edition::BaseController& base, wendle::WebContext& k, const char* name) {
  return rep::RunDistinctList(base, k, Lists().at(name));
}

namespace {

// The detail report's group key: the name in "_id" and the stored field.
struct KeyField {
  const char* name;
  const char* field;
};
const KeyField kKey[] = {
    {"countryname", "countryname"},
    {"receiverlegalentity", "receiverlegalentity"},
    {"categoryname", "categoryname"},
    {"subgroupname", "subgroupname"},
    {"firmspecificestimatedmarketforretailfunctions", "firmspecificestimatedmarketforretailfunctions"},
    {"firmspecificestimatedmarketfornonretailfunctions", "firmspecificestimatedmarketfornonretailfunctions"},
    {"natureoffunctionimpactofcustomeraccounts", "natureoffunctionimpact#ofcustomeraccounts"},
    {"natureoffunctionimpactofcustomerscounterparties", "natureoffunctionimpact#ofcustomerscounterparties"},
    {"firmspecificliabilities", "firmspecificliabilities"},
    {"natureoffunctionsupplysidealternativeproviders", "natureoffunctionsupplyside#alternativeproviders"},
};
const KeyField kSums[] = {
    {"SpecificAssets", "firmspecificassets"},
    {"CommittedFacilitiesValue", "firmspecificcommittedfacilitiesvalue"},
    {"TradeVolume", "firmspecifictradevolume"},
    {"TradeValue", "firmspecifictradevalue"},
    {"NotionalOutstandingBooking", "firmspecificnotionaloutstandinginbookinglocation"},
};

// One report row being summed: the key's values (missing: none) and the sums.
struct Group {
  std::vector<std::string> key;  // the values as JSON text, for comparing
  M id = M::Make();
  double sums[std::size(kSums)] = {};
};

}  // namespace

Value GetDetailsReport(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("Search Data", "GetDetailsReport", "Search Data Success"));
  if (!f) return {};
  const a::NamedRequest req = a::DecodeNamed(k, {"Country"}, {"LegalEntity", "Business", "Productfunction"});
  f.Decode(req.err);
  const std::vector<Value> legal = req.List("LegalEntity"), business = req.List("Business"),
                           product = req.List("Productfunction");
  if (req.refused) f.Refuse("");
  M match = M::Make();
  InIfAny(match, "receiverlegalentity", legal);
  match.Set("countryname", CountryCondition(req.Text("Country")));
  InIfAny(match, "subgroupname", product);
  InIfAny(match, "categoryname", business);

  // The rows in the order of the group key, folded group by group as they
  // come, so the figures stored as text count by their value (the database
  // would add nothing for them) and no more than one group is held besides
  // the answer.
  M sort = M::Make(), project{{"_id", Value(0)}};
  for (const KeyField& kf : kKey) {
    sort.Set(kf.field, Value(1));
    project.Set(kf.field, Value(1));
  }
  for (const KeyField& kf : kSums) project.Set(kf.field, Value(1));
  List out = List::Make();
  Group g;
  bool open = false;
  auto close = [&] {
    if (!open) return;
    M row{{"_id", Value(g.id)}};
    for (std::size_t i = 0; i < std::size(kSums); ++i) row.Set(kSums[i].name, Value(g.sums[i]));
    out.push_back(Value(row));
  };
  a::Rows r = f.Stream(base.Ctx.Connection, kRawCef,
                       List{Value(M{{"$match", Value(match)}}), Value(M{{"$project", Value(project)}}),
                            Value(M{{"$sort", Value(sort)}})},
                       [&](const M& doc) {
                         std::vector<std::string> key;
                         for (const KeyField& kf : kKey) {
                           // Missing and null sort together and make one group.
                           const Value v = doc.Get(kf.field);
                           key.push_back(v.IsNil() ? std::string() : toolkit::JsonString(v));
                         }
                         if (!open || key != g.key) {
                           close();
                           g = Group{};
                           g.key = key;
                           for (const KeyField& kf : kKey) {
                             if (doc.Has(kf.field)) g.id.Set(kf.name, doc.Get(kf.field));
                           }
                           open = true;
                         }
                         for (std::size_t i = 0; i < std::size(kSums); ++i) {
                           g.sums[i] += FigureValue(doc.Get(kSums[i].field));
                         }
                       });
  close();
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(out));
}

}  // namespace ed2016::cefassessment
