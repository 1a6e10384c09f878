// The bubble maps of the 2016 supplier view, read straight from the raw
// service records: the intra-group map (with line colours) and the external
// map of the receiving countries of one supplying country, each with the
// distinct counts of its tooltip rows and a box of totals, and the default
// map of the supplying countries. A failed bubble, tooltip, colour or
// default read is answered as the failure (the action record keeps it);
// only the location read, which places the bubbles, goes on with what it
// delivered.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "2016/controllers/supplierview.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/lookup.h"
#include "edition/generate/frame.h"
#include "edition/helper/places.h"
#include "holdra/filter.h"
#include "wendle/context.h"

namespace ed2016::supplierview {

namespace a = edition::analysis;
namespace h = edition::helper;
namespace rv = ed2016::receiverview;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

Value SupplierMapStage(const char* name, Value body) { return Value(M{{name, std::move(body)}}); }

void InIfAny(M& cond, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) cond.Set(field, a::InCondition(list));
}

// A grouped value as text: missing or of another kind, the empty text.
std::string TextOf(const M& m, const std::string& key) {
  const Value v = m.Get(key);
  const std::string* s = v.AsString();
  return s ? *s : std::string();
}

// The route frame of the maps: the frame of the view's JSON routes, a body
// read as far as it goes (a failure kept), and the failures of the route's
// own reads kept too; success only when nothing failed, the failure else.
struct MapFrame {
  rv::Frame f;
  rv::Landing q;
  bool failed = false;   // a failure is kept in the record
  bool unsound = false;  // ... and it was a read's or a refusal: the answer is the failure
  MapFrame(const edition::BaseController& base, wendle::WebContext& k, const char* message)
      : f(base, k, "Get Data", message) {
    if (!f) return;
    if (toolkit::Error e = rv::DecodeLanding(k, q)) Fail(e.Text());
    if (q.refused) Refuse(rv::RefusedText());
  }
  void Fail(const std::string& text) {
    failed = true;
    f.ri.IsError = true;
    f.ri.Message = text;
  }
  void Refuse(const std::string& text) {
    Fail(text);
    unsound = true;
  }
  // The rows of a read, none when it failed (the failure is kept).
  List Read(const a::Rows& r) {
    if (!r) Refuse(r.Failure(true));
    return r ? r.rows : List::Make();
  }
  // After a failed read the failure, never figures from part of the rows;
  // after a body that did not decode, the map of what was decoded (the
  // record keeps the failure).
  Value Answer(Value answer) {
    if (unsound) return f.Failed(f.ri.Message);
    if (!failed) f.Done(answer);
    return answer;
  }
};

// What sets the external map apart from the intra-group one.
struct SupplierMap {
  const char* message;
  const char* type;
  const char* entityField;  // the field the "LegalEntity" list narrows
  bool colours;
  bool parentCondition;
  std::vector<std::string> tooltipGroup;
  // Per receiving country: (property, field) of the distinct counts; the
  // box counts the first field over all rows as the receiving legal entity.
  std::vector<std::pair<std::string, std::string>> counts;
};

const SupplierMap kIntra{"GetDetailsSupplier",
                         "IGS",
                         "supplierlegalentity",
                         true,
                         true,
                         {"receiverlegalentity", "receivercountry", "supplierlegalentity", "functionname",
                          "parentprocessname"},
                         {{"SupplierName", "supplierlegalentity"},
                          {"FunctionName", "functionname"},
                          {"LevelOne", "parentprocessname"}}};
const SupplierMap kExternal{"getdetailssupplierexternal",
                            "TPS",
                            "legalcontractsignatory",
                            false,
                            false,
                            {"receiverlegalentity", "receivercountry", "legalcontractsignatory", "suppliername",
                             "parentprocessname"},
                            {{"Suppliers", "legalcontractsignatory"},
                             {"Vendors", "suppliername"},
                             {"LevelOne", "parentprocessname"}}};

// The tooltip rows: raw records of every status whose receiving country is
// no placeholder, of the map's supplier type, grouped by its five fields.
a::Rows TooltipRows(const edition::BaseController& base, const rv::Landing& q, const SupplierMap& m) {
  rv::Conditions c;
  c.NotPlaceholder("receivercountry");
  c.Add(holdra::Filter{"suppliertype", "$eq", Value(m.type)});
  c.In(m.entityField, q.LegalEntity);
  c.Country("suppliercountry", q.ReceivingCountry);
  c.In("categoryname_", q.Business);
  if (m.parentCondition) c.In("parentprocessname", q.Parentprocessname);
  return a::Grouped(base, "RawOCIRTranche", c.list, {}, m.tooltipGroup);
}

// Distinct values per receiving country (a value counts once per country)
// and over all rows, for the map's fields; the box's first count is over the
// receiving legal entities.
class Tally {
 public:
  explicit Tally(const SupplierMap& m) : m_(m), perCountry_(m.counts.size()), all_(m.counts.size()) {}
  void Add(const M& id) {
    const std::string rc = TextOf(id, "receivercountry");
    for (std::size_t i = 0; i < m_.counts.size(); ++i) {
      const std::string v = TextOf(id, m_.counts[i].second);
      perCountry_[i].insert({rc, v});
      all_[i].insert(i == 0 ? TextOf(id, "receiverlegalentity") : v);
    }
  }
  void Properties(M& props, const std::string& country) const {
    for (std::size_t i = 0; i < m_.counts.size(); ++i) {
      auto lo = perCountry_[i].lower_bound({country, std::string()});
      std::int64_t n = 0;
      for (auto it = lo; it != perCountry_[i].end() && it->first == country; ++it) ++n;
      props.Set(m_.counts[i].first, Value(n));
    }
  }
  void Box(M& box) const {
    for (std::size_t i = 0; i < m_.counts.size(); ++i) {
      box.Set(m_.counts[i].first, Value(static_cast<std::int64_t>(all_[i].size())));
    }
  }

 private:
  const SupplierMap& m_;
  std::vector<std::set<std::pair<std::string, std::string>>> perCountry_;
  std::vector<std::set<std::string>> all_;
};

Value DetailsMap(const edition::BaseController& base, wendle::WebContext& k, const SupplierMap& m) {
  MapFrame f(base, k, m.message);
  if (!f.f) return {};
  const rv::Landing& q = f.q;

  M match{{"suppliercountry", Value(q.ReceivingCountry)}, {"active", Value("Y")}, {"suppliertype", Value(m.type)}};
  InIfAny(match, m.entityField, q.LegalEntity);
  InIfAny(match, "categoryname_", q.Business);
  if (m.parentCondition) InIfAny(match, "parentprocessname", q.Parentprocessname);

  const h::CountryLocations loc = h::GetLocation(base.Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return f.f.Failed("115. " + loc.err.Text());
  h::LineColors colors;
  if (m.colours) colors = h::LineColors::From(f.Read(a::Find(base, "LineColor")));

  Tally tally(m);
  const List tips = f.Read(TooltipRows(base, q, m));
  for (const Value& row : tips.items()) tally.Add(edition::generate::GroupOf(row.ToMap()));

  const List bubbles = f.Read(a::Pipe(
      base, "RawOCIRTranche",
      List{SupplierMapStage("$match", Value(match)),
           SupplierMapStage("$group", Value(M{{"_id", Value("$receivercountry")},
                                   {"Count", Value(M{{"$sum", Value("$servicefte")}})}})),
           SupplierMapStage("$sort", Value(M{{"Count", Value(-1)}}))}));

  // The colour walk per supplying and receiving country, over the groups in
  // key order so that a partly coloured pair does not depend on the store.
  h::ColorWalk walk(colors);
  if (m.colours) {
    const List groups = f.Read(a::Pipe(
        base, "RawOCIRTranche",
        List{SupplierMapStage("$match", Value(match)),
             SupplierMapStage("$group", Value(M{{"_id", Value(M{{"suppliercountry", Value("$suppliercountry")},
                                                     {"supplierlegalentity", Value("$supplierlegalentity")},
                                                     {"receivercountry", Value("$receivercountry")}})}})),
             SupplierMapStage("$sort", Value(M{{"_id", Value(1)}}))}));
    for (const Value& row : groups.items()) {
      const M id = edition::generate::GroupOf(row.ToMap());
      const std::string sc = TextOf(id, "suppliercountry");
      walk.Add(sc + TextOf(id, "receivercountry"), sc, TextOf(id, "supplierlegalentity"));
    }
  }

  List features = List::Make();
  double total = 0;
  for (const Value& v : bubbles.items()) {
    const M row = v.ToMap();
    const std::string c = TextOf(row, "_id");
    const double n = edition::generate::SumValue(row.Get("Count"));
    M props{{"SecondaryID", Value(c)}, {"count", Value(n)}};
    tally.Properties(props, c);
    if (m.colours) props.Set("Color", Value(walk.Color(q.ReceivingCountry + c)));
    features.push_back(Value(h::PointFeature(props, loc.Longitude(c), loc.Latitude(c))));
    total += n;
  }
  M box{{"SupplierCountry", Value(static_cast<std::int64_t>(features.size()))},
        {"Longitude", Value(loc.Longitude(q.ReceivingCountry))},
        {"Latitude", Value(loc.Latitude(q.ReceivingCountry))},
        {"FTE", Value(total)}};
  tally.Box(box);
  if (m.colours) box.Set("Color", Value(walk.Color(q.ReceivingCountry)));
  return f.Answer(
      Value(M{{"BubbleSupplier", Value(h::FeatureCollection(features, Value(total)))}, {"BoxInfo", Value(box)}}));
}

}  // namespace

Value DetailsSupplier(const edition::BaseController& base, wendle::WebContext& k) {
  return DetailsMap(base, k, kIntra);
}

Value DetailsSupplierExternal(const edition::BaseController& base, wendle::WebContext& k) {
  return DetailsMap(base, k, kExternal);
}

namespace {

// The default map's read: the distinct parent processes per supplying
// country of the chosen supply kind.
List DefaultSupplierStages(const rv::Landing& q) {
  M match{{"active", Value("Y")},
          {"suppliercountry", a::PlaceholderCondition()},
          {"receivercountry", a::PlaceholderCondition()},
          {"suppliertype", Value(q.Flag)}};
  InIfAny(match, "categoryname_", q.Business);
  InIfAny(match, "legalcontractsignatory", q.LegalEntity);
  InIfAny(match, "parentprocessname", q.Parentprocessname);
  return List{SupplierMapStage("$match", Value(match)),
              SupplierMapStage("$group", Value(M{{"_id", Value(M{{"suppliercountry", Value("$suppliercountry")},
                                                      {"parentprocessname", Value("$parentprocessname")}})}}))};
}

}  // namespace

bool KeepOpeningSupplierMap(holdra::IConnection* conn) {
  // The page's first ask: the group's own teams, nothing chosen.
  rv::Landing q;
  q.Flag = "IGS";
  return a::KeepPipeRows(conn, "RawOCIRTranche", DefaultSupplierStages(q));
}

Value DefaultSupplier(const edition::BaseController& base, wendle::WebContext& k) {
  MapFrame f(base, k, "get template name");
  if (!f.f) return {};
  const rv::Landing& q = f.q;
  const h::CountryLocations loc = h::GetLocation(base.Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return f.f.Failed("115. " + loc.err.Text());
  // The groups read before by the same stages over the same records are the
  // groups until the records change (see kept.h).
  const List rows = f.Read(a::KeptPipe(base, "RawOCIRTranche", DefaultSupplierStages(q)));
  // Countries in the order they first appear, each with its distinct
  // parent processes.
  std::vector<std::string> order;
  std::map<std::string, std::set<std::string>> parents;
  for (const Value& row : rows.items()) {
    const M id = edition::generate::GroupOf(row.ToMap());
    const std::string c = TextOf(id, "suppliercountry");
    auto [it, fresh] = parents.try_emplace(c);
    if (fresh) order.push_back(c);
    it->second.insert(TextOf(id, "parentprocessname"));
  }
  List features = List::Make();
  for (const std::string& c : order) {
    M props{{"SecondaryID", Value(c)}, {"count", Value(static_cast<std::int64_t>(parents[c].size()))}};
    features.push_back(Value(h::PointFeature(props, loc.Longitude(c), loc.Latitude(c))));
  }
  return f.Answer(Value(h::FeatureCollection(features)));
}

}  // namespace ed2016::supplierview
