// The bubble maps of the 2016 receiver view, read straight from the raw
// service records: the intra-group and external supplier maps of one
// receiving country, the default maps before a country is chosen, the FTE
// building map and the in-entity box. The GeoJSON answer, the location
// tables and the colour walk are those both editions share
// (edition/helper/places.h). The bubble reads answer the result record on
// failure ("109. ..." without a cursor, "115. ..." for a failed fetch), and
// so do the tooltip and colour reads; the building map counts with what its
// reads gave.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/lookup.h"
#include "edition/generate/frame.h"
#include "edition/helper/partskey.h"
#include "edition/helper/places.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "toolkit/record.h"
#include "wendle/context.h"

namespace ed2016::receiverview {

namespace a = edition::analysis;
namespace h = edition::helper;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

Value Stage(const char* name, Value body) { return Value(M{{name, std::move(body)}}); }

void InIfAny(M& cond, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) cond.Set(field, a::InCondition(list));
}
void InIfAny(std::vector<holdra::Filter>& where, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) where.push_back(holdra::In(field, list));
}

// A figure as the store sums it: whole numbers as floating numbers, any
// other kind 0 (no rounding).
double Number(const Value& v) { return edition::generate::SumValue(v); }

// The map-tooltip rows of the supplier side: raw records of every status,
// suppliers outside the placeholder countries, grouped by the four fields.
a::Rows TooltipRows(const edition::BaseController& base, const Landing& f, const std::string& type,
                 const std::vector<std::string>& group, bool parentCondition, bool summed) {
  std::vector<holdra::Filter> where = {holdra::Nin("suppliercountry", PlaceholderNames())};
  if (!type.empty()) where.push_back(holdra::Filter{"suppliertype", "$eq", Value(type)});
  InIfAny(where, "receiverlegalentity", f.LegalEntity);
  if (!f.ReceivingCountry.empty()) {
    where.push_back(holdra::Filter{"receivercountry", "$eq", Value(f.ReceivingCountry)});
  } else {
    where.push_back(holdra::Nin("receivercountry", PlaceholderNames()));
  }
  InIfAny(where, "categoryname_", f.Business);
  if (parentCondition) InIfAny(where, "parentprocessname", f.Parentprocessname);
  std::vector<a::Aggregate> aggr;
  if (summed) aggr.push_back({"$sum", Value("$servicefte"), "fte"});
  // Each condition in a where-part of its own, all of which must hold.
  std::vector<holdra::Filter> parts;
  for (const holdra::Filter& c : where) parts.push_back(holdra::And(std::vector<holdra::Filter>{c}));
  return a::Grouped(base, "RawOCIRTranche", parts, aggr, group);
}

// The distinct values per supplier country (keyed country + value) and over
// all rows (by the value alone), for the named fields of the tooltip rows.
struct Distincts {
  std::vector<std::string> fields;
  std::vector<std::set<std::string>> perCountryKeys, all;
  std::map<std::string, std::vector<std::int64_t>> perCountry;
  explicit Distincts(std::vector<std::string> f)
      : fields(std::move(f)), perCountryKeys(fields.size()), all(fields.size()) {}
  void Add(const M& id) {
    const std::string c = id.GetString("suppliercountry");
    auto& counts = perCountry[c];
    counts.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string v = id.GetString(fields[i]);
      if (perCountryKeys[i].insert(edition::PartsKey({c, v})).second) ++counts[i];
      all[i].insert(v);
    }
  }
  std::int64_t Of(const std::string& country, std::size_t i) const {
    auto it = perCountry.find(country);
    return it == perCountry.end() ? 0 : it->second[i];
  }
  std::int64_t All(std::size_t i) const { return static_cast<std::int64_t>(all[i].size()); }
};

M GroupId(const Value& row) { return edition::generate::GroupOf(row.ToMap()); }

// What sets the external map apart from the intra-group one.
struct SupplierMap {
  const char* message;
  const char* type;
  bool colours;
  bool parentCondition;
  std::vector<std::string> tooltipGroup;
  // Feature and box names of the per-country counts, by tooltip field.
  std::vector<std::pair<std::string, std::string>> counts;  // property, field
  bool boxFteFromOwnCountry;
  bool summedTooltip;
};

const SupplierMap kIntra{"get template name",
                         "IGS",
                         true,
                         true,
                         {"suppliercountry", "supplierlegalentity", "functionname", "parentprocessname"},
                         {{"SupplierName", "supplierlegalentity"},
                          {"FunctionName", "functionname"},
                          {"LevelOne", "parentprocessname"}},
                         false,
                         true};
const SupplierMap kExternal{"GetDetailsReceiverExternal",
                            "TPS",
                            false,
                            false,
                            {"suppliercountry", "legalcontractsignatory", "suppliername", "parentprocessname"},
                            {{"Suppliers", "legalcontractsignatory"},
                             {"Vendors", "suppliername"},
                             {"LevelOne", "parentprocessname"}},
                            true,
                            false};

Value SupplierMapRoute(const edition::BaseController& base, wendle::WebContext& k, const SupplierMap& m) {
  Frame f(base, k, "Get Data", m.message);
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());

  h::LineColors colors;
  if (m.colours) {
    const a::Rows read = a::Find(base, "LineColor");
    if (!read) return f.Failed(read.Failure(true));
    colors = h::LineColors::From(read.rows);
  }
  const h::CountryLocations loc = h::GetLocation(base.Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return f.Failed("115. " + loc.err.Text());

  std::vector<std::string> fields;
  for (const auto& c : m.counts) fields.push_back(c.second);
  Distincts tips(fields);
  // Counts of part of the tooltip rows are no counts: the failure answers.
  const a::Rows tipRows = TooltipRows(base, q, m.type, m.tooltipGroup, m.parentCondition, m.summedTooltip);
  if (!tipRows) return f.Failed(tipRows.Failure(true));
  for (const Value& row : tipRows.rows.items()) {
    tips.Add(GroupId(row));
  }

  M match{{"receivercountry", Value(q.ReceivingCountry)}, {"active", Value("Y")}, {"suppliertype", Value(m.type)}};
  InIfAny(match, "receiverlegalentity", q.LegalEntity);
  InIfAny(match, "categoryname_", q.Business);
  if (m.parentCondition) InIfAny(match, "parentprocessname", q.Parentprocessname);

  h::ColorWalk walk(colors);
  if (m.colours) {
    // In the order of the group keys, so that the colour of a partly
    // coloured country does not depend on the store.
    a::Rows r = a::Pipe(base, "RawOCIRTranche",
                        List{Stage("$match", Value(match)),
                             Stage("$group", Value(M{{"_id", Value(M{{"suppliercountry", Value("$suppliercountry")},
                                                                     {"supplierlegalentity",
                                                                      Value("$supplierlegalentity")}})}})),
                             Stage("$sort", Value(M{{"_id", Value(1)}}))});
    if (!r) return f.Failed(r.Failure(true));
    for (const Value& row : r.rows.items()) {
      const M id = GroupId(row);
      const std::string c = id.GetString("suppliercountry");
      walk.Add(c, c, id.GetString("supplierlegalentity"));
    }
  }

  a::Rows bubbles = a::Pipe(
      base, "RawOCIRTranche",
      List{Stage("$match", Value(match)),
           Stage("$group", Value(M{{"_id", Value("$suppliercountry")},
                                   {"Count", Value(M{{"$sum", Value("$servicefte")}})}})),
           Stage("$sort", Value(M{{"Count", Value(-1)}}))});
  if (!bubbles) return f.Failed(bubbles.Failure(true));

  List features = List::Make();
  double total = 0, own = 0;
  for (const Value& v : bubbles.rows.items()) {
    const M row = v.ToMap();
    const std::string c = toolkit::ToString(row.Get("_id"));
    const double n = Number(row.Get("Count"));
    M props{{"SecondaryID", Value(c)}, {"count", Value(n)}};
    for (std::size_t i = 0; i < m.counts.size(); ++i) props.Set(m.counts[i].first, Value(tips.Of(c, i)));
    if (m.colours) props.Set("Color", Value(walk.Color(c)));
    features.push_back(Value(h::PointFeature(props, loc.Longitude(c), loc.Latitude(c))));
    total += n;
    if (c == q.ReceivingCountry) own = n;
  }
  M box{{"SupplierCountry", Value(static_cast<std::int64_t>(features.size()))},
        {"Longitude", Value(loc.Longitude(q.ReceivingCountry))},
        {"Latitude", Value(loc.Latitude(q.ReceivingCountry))},
        {"Zoom", Value(loc.Zoom(q.ReceivingCountry))},
        {"FTE", Value(m.boxFteFromOwnCountry ? own : total)}};
  for (std::size_t i = 0; i < m.counts.size(); ++i) box.Set(m.counts[i].first, Value(tips.All(i)));
  return f.Done(Value(M{{"BubbleSupplier", Value(h::FeatureCollection(features, Value(total)))}, {"BoxInfo", Value(box)}}));
}

}  // namespace

Value DetailsReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  return SupplierMapRoute(base, k, kIntra);
}

Value DetailsReceiverExternal(const edition::BaseController& base, wendle::WebContext& k) {
  return SupplierMapRoute(base, k, kExternal);
}

Value DefaultReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "GetDefaultReceiver");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());
  const h::CountryLocations loc = h::GetLocation(base.Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return f.Failed("115. " + loc.err.Text());
  M match{{"active", Value("Y")},
          {"suppliercountry", a::PlaceholderCondition()},
          {"receivercountry", a::PlaceholderCondition()},
          {"suppliertype", Value(q.Flag)}};
  InIfAny(match, "categoryname_", q.Business);
  InIfAny(match, "receiverlegalentity", q.LegalEntity);
  InIfAny(match, "parentprocessname", q.Parentprocessname);
  const List stages{Stage("$match", Value(match)),
                    Stage("$group", Value(M{{"_id", Value(M{{"receivercountry", Value("$receivercountry")},
                                                            {"parentprocessname",
                                                             Value("$parentprocessname")}})}}))};
  // Countries in byte order, each with its count of distinct processes, as
  // folded before from the same records (kept.h); folded now otherwise.
  const a::KeptRead kept = a::KeptFor(base.Ctx.Connection.get(), "RawOCIRTranche",
                                      a::KeptKey("default receiver counts", Value(stages)));
  List counts = List::Make();
  if (Value found; a::KeptAnswers::Shared().Find(kept, found) && found.AsList()) {
    counts = *found.AsList();
  } else {
    a::Rows r = a::Pipe(base, "RawOCIRTranche", stages);
    if (!r) return f.Failed(r.Failure(true));
    // Keyed country + process, so a missing and an empty process are one.
    std::map<std::string, std::set<std::string>> parents;
    for (const Value& row : r.rows.items()) {
      const M id = GroupId(row);
      const std::string c = id.GetString("receivercountry");
      parents[c].insert(c + id.GetString("parentprocessname"));
    }
    for (const auto& [c, set] : parents) {
      counts.push_back(Value(List{Value(c), Value(static_cast<std::int64_t>(set.size()))}));
    }
    a::KeptAnswers::Shared().Keep(kept, Value(counts));
  }
  List features = List::Make();
  for (const Value& v : counts.items()) {
    const List& pair = *v.AsList();
    const std::string c = *pair.at(0).AsString();
    M props{{"SecondaryID", Value(c)}, {"count", pair.at(1)}};
    features.push_back(Value(h::PointFeature(props, loc.Longitude(c), loc.Latitude(c))));
  }
  return f.Done(Value(h::FeatureCollection(features)));
}

Value DefaultReceiverNew(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "get default receiver new");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());
  const h::CountryLocations loc = h::GetLocation(base.Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return f.Failed("115. " + loc.err.Text());
  a::Rows r = a::Pipe(base, "FTEResource", h::FteCountryStages(q.Business, q.LegalEntity));
  if (!r) return f.Failed(r.Failure(true));
  // The sums as the store gives them.
  return f.Done(Value(h::FteCountryMap(r.rows, loc, false)));
}

Value DetailsReceiverNew(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "GetDetailsReceiverNew");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());
  toolkit::Error failure;
  const M map = h::BuildingMap(base.Ctx.Connection, q.ReceivingCountry, q.LegalEntity, q.Business, failure);
  if (failure) return f.Failed("115. " + failure.Text());
  return f.Done(Value(map));
}

Value DetailsReceiverInEntity(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "GetDetailsReceiverInEntity");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());
  const h::CountryLocations loc = h::GetLocation(base.Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return f.Failed("115. " + loc.err.Text());
  Distincts tips({"supplierlegalentity", "functionname", "parentprocessname"});
  double fte = 0;
  const a::Rows tipRows = TooltipRows(
      base, q, "Teams", {"suppliercountry", "supplierlegalentity", "functionname", "parentprocessname"}, true, true);
  if (!tipRows) return f.Failed(tipRows.Failure(true));
  for (const Value& row : tipRows.rows.items()) {
    const M id = GroupId(row);
    tips.Add(id);
    // Only the receiving country's own suppliers reach the box.
    if (id.GetString("suppliercountry") == q.ReceivingCountry) fte += Number(row.ToMap().Get("fte"));
  }
  const std::string& c = q.ReceivingCountry;
  M box{{"FTE", Value(fte)},
        {"Longitude", Value(loc.Longitude(c))},
        {"Latitude", Value(loc.Latitude(c))},
        {"Zoom", Value(loc.Zoom(c))},
        {"SupplierName", Value(tips.Of(c, 0))},
        {"FunctionName", Value(tips.Of(c, 1))},
        {"LevelOne", Value(tips.Of(c, 2))}};
  return f.Done(Value(M{{"BubbleSupplier", Value(h::FeatureCollection(List::Make()))}, {"BoxInfo", Value(box)}}));
}

}  // namespace ed2016::receiverview
