// The receiver view's supplier maps: the intra-group bubbles per supplying
// country, the in-entity information box and the building map of the
// receiving country, answered as {"BubbleSupplier": feature collection,
// "BoxInfo": {...}}.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/partskey.h"
#include "holdra/filter.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/receiverview_request.h"
#include "live/controllers/viewmaps.h"
#include "live/helper/places.h"
#include "toolkit/convert.h"
#include "toolkit/record.h"

namespace live::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// A number as stored: whole numbers exactly, anything else through
// GetFloat64 (six places).
double Exact(const M& row, const char* key) {
  const Value v = row.Get(key);
  if (v.IsInteger()) return static_cast<double>(row.GetInt(key));
  // A stored double is returned unrounded at this point, so GetFloat64 is left with values that
  // are neither integer nor double.
  if (const double* d = v.AsDouble()) return *d;
  return row.GetFloat64(key);
}

// The key lists per supplying country (entity, function and process keys in
// the order first met), and the overall distinct values.
struct Tally {
  // Each list holds a key at most once, so its length is the distinct count that Count reports for
  // the country.
  std::map<std::string, std::vector<std::string>> entities, functions, processes;
  // One set serves all three kinds, kept apart by the prefixes E, F and P. A function and a
  // process both named "Tax" under one country give the same parts key. Without the prefixes the
  // second would be taken as already seen and left out of its list.
  std::set<std::string> seen;
  // Entities are stored with their country here, functions and processes without it. An entity "X"
  // supplying from two countries therefore counts as 2, while a function "Tax" supplied from the
  // same two counts as 1, although each country's own function list holds it.
  std::set<std::string> allEntities, allFunctions, allProcesses;
  // FTE summed per supplying country. The in-entity box reads it; the bubbles take their sizes
  // from BubbleSizes instead.
  std::map<std::string, double> fte;

  // Takes one tooltip row into the per-country lists, the overall sets and the FTE sum. Repeated
  // keys leave the lists and sets as they are, but every row adds its FTE.
  void Add(const M& row) {
    const std::string c = row.GetString("suppliercountry");
    // The country and the other field kept apart (edition::PartsKey).
    const std::string entity = edition::PartsKey({c, row.GetString("supplierlegalentity")});
    const std::string function = row.GetString("functionname");
    const std::string process = row.GetString("parentprocessname");
    allEntities.insert(entity);
    allFunctions.insert(function);
    allProcesses.insert(process);
    // insert reports true just for the first occurrence, which is what keeps the list free of
    // duplicates and in the order met.
    if (seen.insert("E" + entity).second) entities[c].push_back(entity);
    const std::string cf = edition::PartsKey({c, function}), cp = edition::PartsKey({c, process});
    if (seen.insert("F" + cf).second) functions[c].push_back(cf);
    if (seen.insert("P" + cp).second) processes[c].push_back(cp);
    fte[c] += Exact(row, "fte");
  }
  // Looks the country up without inserting it, so a country with no tallied rows answers 0 and the
  // map stays unchanged.
  static std::int64_t Count(const std::map<std::string, std::vector<std::string>>& m,
                            const std::string& c) {
    auto it = m.find(c);
    return it == m.end() ? 0 : static_cast<std::int64_t>(it->second.size());
  }
};

M Place(const CountryLocations& loc, const std::string& country) {
  return M{{"Longitude", Value(loc.Longitude(country))},
           {"Latitude", Value(loc.Latitude(country))},
           {"Zoom", Value(loc.Zoom(country))}};
}

// The bubbles' sizes: summed FTE per supplying country, largest first.
a::Rows BubbleSizes(const edition::BaseController& base, const char* collection, const M& match) {
  // The pipeline returns one row per country, with the country under "_id" and the summed FTE
  // under "Count"; callers read exactly these two names. $sum skips values that are not numeric,
  // so a group without any gives 0. Countries with equal sums come in no fixed order.
  return a::Pipe(base, collection,
                 a::Stages({a::Stage("$match", Value(match)),
                            a::Stage("$group", Value(M{{"_id", Value("$suppliercountry")},
                                                       {"Count", Value(M{{"$sum", Value("$fte")}})}})),
                            a::Stage("$sort", Value(M{{"Count", Value(-1)}}))}));
}

M Answer(M bubbles, M box) {
  return M{{"BubbleSupplier", Value(std::move(bubbles))}, {"BoxInfo", Value(std::move(box))}};
}

}  // namespace

// Reads the rows behind the counts, with the tab choosing the collection and the supplier type. A
// tab other than the three named here reads "TooltipMap" with no condition on the supplier type.
a::Rows TooltipMapRows(const edition::BaseController& base, const Landing& f, const std::string& tab) {
  M cond = M::Make();
  cond.Set("suppliercountry", live::NotPlaceholder());
  std::string collection = "TooltipMap";
  if (tab == "intragroup") {
    cond.Set("suppliertype", Value("IGS"));
  } else if (tab == "inentity") {
    cond.Set("suppliertype", Value("Teams"));
  } else if (tab == "FMI") {
    collection = "TooltipMapFMI";
    cond.Set("suppliertype", Value(f.Suppliertype));
    cond.Set("FMI_Access_Type", a::InCondition({Value("Direct"), Value("Third Party")}));
    InIfAny(cond, "classification", f.Classification);
  }
  InIfAny(cond, "receiverlegalentity", f.LegalEntity);
  // With no receiving country the condition is left out, so rows of all receiving countries match.
  if (!f.ReceivingCountry.empty()) cond.Set("receivercountry", Value(f.ReceivingCountry));
  InIfAny(cond, "categoryname_", f.Business);
  InIfAny(cond, "parentprocessname", f.Parentprocessname);
  InIfAny(cond, "processname", f.Processname);
  InIfAny(cond, "productfunction", f.Productfunction);
  InIfAny(cond, "suppliername", f.Suppliername);
  InIfAny(cond, "FMI_CATEGORY_NAME", f.Fmitype);
  return a::Pipe(base, collection, a::Stages({a::Stage("$match", Value(cond))}));
}

// Joins three reads by supplying country: tooltip rows give the counts, the grouped entities give
// the colours, and BubbleSizes gives the bubbles and their order. Both the tally and the colour
// walk must be complete before the bubble loop, which looks each country up in them.
Value DetailsReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("get template name"));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  // The refusal is tested before the first read, so a refused request never reaches a query.
  if (req.refused) return f.RefusedAnswer();

  // Colours by supplier entity key; the default under the empty key.
  // A failed read of the colours or the tooltip rows is the map's failure.
  const a::Rows colorRows = a::Find(base, "LineColor");
  f.Read(colorRows);
  const viewmaps::LineColors colors = viewmaps::LineColors::From(colorRows.rows);
  const CountryLocations loc = GetLocation(base.Ctx.Connection);
  if (loc.err) return viewmaps::LocationFailure(f, loc.err);

  Tally tally;
  const a::Rows tips = TooltipMapRows(base, req, "intragroup");
  f.Read(tips);
  for (const Value& v : tips.rows.items()) tally.Add(v.ToMap());

  // The colour groups and the bubble sizes share this match, so both are drawn from the same rows.
  // A condition added for one of them applies to the other as well.
  M match{{"receivercountry", Value(req.ReceivingCountry)}, {"suppliertype", Value("IGS")}};
  InIfAny(match, "receiverlegalentity", req.LegalEntity);
  InIfAny(match, "categoryname_", req.Business);
  InIfAny(match, "parentprocessname", req.Parentprocessname);
  InIfAny(match, "processname", req.Processname);
  InIfAny(match, "productfunction", req.Productfunction);

  // The colour walk, over the groups in key order so that it is repeatable.
  a::Rows groups = a::Pipe(
      base, "TooltipMap",
      a::Stages({a::Stage("$match", Value(match)),
                 a::Stage("$group", Value(M{{"_id", Value(M{{"suppliercountry", Value("$suppliercountry")},
                                                            {"supplierlegalentity",
                                                             Value("$supplierlegalentity")}})}})),
                 a::Stage("$sort", Value(M{{"_id", Value(1)}}))}));
  f.Read(groups);
  viewmaps::ColorWalk walk(colors);
  for (const Value& v : groups.rows.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    const std::string c = id.GetString("suppliercountry");
    walk.Add(c, c, id.GetString("supplierlegalentity"));
  }

  a::Rows sizes = BubbleSizes(base, "TooltipMap", match);
  f.Read(sizes);
  List features = List::Make();
  double total = 0;
  for (const Value& v : sizes.rows.items()) {
    const M row = v.ToMap();
    const std::string c = row.GetString("_id");
    const Value raw = row.Get("Count");
    // A whole sum stays an integer in the answer and anything else becomes a float: 12 is sent as
    // 12, 12.5 as 12.5.
    const Value size = raw.IsInteger() ? Value(row.GetInt("Count")) : Value(row.GetFloat64("Count"));
    // Adds the same value that is sent as the bubble's count, so the total agrees with the bubbles
    // on the map.
    total += toolkit::ToFloat64(size, -1, "");
    const std::string color = walk.Color(c);
    features.push_back(Value(PointFeature(
        M{{"SecondaryID", Value(c)},
          {"count", size},
          {"SupplierName", Value(Tally::Count(tally.entities, c))},
          {"FunctionName", Value(Tally::Count(tally.functions, c))},
          {"LevelOne", Value(Tally::Count(tally.processes, c))},
          {"Color", Value(color)}},
        loc.Longitude(c), loc.Latitude(c))));
  }
  M box = Place(loc, req.ReceivingCountry);
  // The number of countries is the number of bubbles, while the three distinct counts below come
  // from the tooltip rows.
  box.Set("SupplierCountry", Value(static_cast<std::int64_t>(features.size())));
  box.Set("FTE", Value(total));
  box.Set("SupplierName", Value(static_cast<std::int64_t>(tally.allEntities.size())));
  box.Set("FunctionName", Value(static_cast<std::int64_t>(tally.allFunctions.size())));
  box.Set("LevelOne", Value(static_cast<std::int64_t>(tally.allProcesses.size())));
  return f.Done(Value(Answer(FeatureCollection(features, Value(total)), box)));
}

// Draws no bubbles: the feature collection is empty and the result lies in the box alone. The
// tally is keyed by supplying country but looked up with the receiving one, so the box covers the
// rows in which the country supplies itself; rows from other supplying countries are read but do
// not show.
Value DetailsReceiverInEntity(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("GetDetailsReceiverInEntity"));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  if (req.refused) return f.RefusedAnswer();
  const CountryLocations loc = GetLocation(base.Ctx.Connection);
  if (loc.err) return viewmaps::LocationFailure(f, loc.err);
  Tally tally;
  const a::Rows tips = TooltipMapRows(base, req, "inentity");
  f.Read(tips);
  for (const Value& v : tips.rows.items()) tally.Add(v.ToMap());
  const std::string& c = req.ReceivingCountry;
  M box = Place(loc, c);
  // find is used so that a country without rows answers an FTE of 0.0.
  auto fte = tally.fte.find(c);
  box.Set("FTE", Value(fte == tally.fte.end() ? 0.0 : fte->second));
  box.Set("SupplierName", Value(Tally::Count(tally.entities, c)));
  box.Set("FunctionName", Value(Tally::Count(tally.functions, c)));
  box.Set("LevelOne", Value(Tally::Count(tally.processes, c)));
  return f.Done(Value(Answer(FeatureCollection(List::Make()), box)));
}

// Hands the request to BuildingMap and answers its map as it comes, without the bubble and box
// envelope of the other routes. The failure comes back through the last argument and has to be
// tested before the map is used.
Value DetailsReceiverNew(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("GetDetailsReceiverNew"));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  if (req.refused) return f.RefusedAnswer();
  toolkit::Error failure;
  const M map = edition::helper::BuildingMap(base.Ctx.Connection, req.ReceivingCountry, req.LegalEntity,
                                             req.Business, failure);
  if (failure) return viewmaps::LocationFailure(f, failure);
  return f.Done(Value(map));
}

namespace {

// Shared body of the external and FMI maps. The flag decides the collection, the conditions, the
// fields counted and which FTE the box shows; the flow is the same: tally the tooltip rows, then
// size the bubbles, then fill the box.
Value SupplierMap(const edition::BaseController& base, wendle::WebContext& k, bool fmi) {
  a::Frame f(base, k, a::AnalysisPolicy(fmi ? "GetDetailsReceiverFMI" : "GetDetailsReceiverExternal"));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  if (req.refused) return f.RefusedAnswer();
  const CountryLocations loc = GetLocation(base.Ctx.Connection);
  if (loc.err) return viewmaps::LocationFailure(f, loc.err);
  using viewmaps::TallyCount;
  // The two maps count different fields: the external one takes its suppliers from
  // legalcontractsignatory, the FMI one from supplierlegalentity.
  viewmaps::KindTally tally(
      "suppliercountry",
      fmi ? std::vector<TallyCount>{{"SupplierName", "supplierlegalentity", "", true, false},
                                    {"FunctionName", "functionname", "", false, false},
                                    {"LevelOne", "parentprocessname", "", false, false},
                                    {"FMI", "suppliername", "", false, false},
                                    {"Vendor", "vendorname", "", false, true}}
          : std::vector<TallyCount>{{"Suppliers", "legalcontractsignatory", "", true, false},
                                    {"Vendors", "suppliername", "", false, false},
                                    {"LevelOne", "parentprocessname", "", false, false}});
  // An empty supplier type stands for both kinds, a given one for itself alone. The external
  // branches use this value for the tooltip rows and for the sizes, which keeps counts and bubbles
  // on the same supplier types.
  const Value types = req.Suppliertype.empty() ? a::InCondition({Value("FMI_TPS"), Value("TPS")})
                                               : Value(req.Suppliertype);
  a::Rows tips;
  if (fmi) {
    tips = TooltipMapRows(base, req, "FMI");
  } else {
    M cond{{"suppliercountry", live::NotPlaceholder()}, {"suppliertype", types}};
    // Without a receiving country the placeholder rows are still kept out, where TooltipMapRows
    // would drop the condition altogether.
    cond.Set("receivercountry", req.ReceivingCountry.empty() ? live::NotPlaceholder()
                                                             : Value(req.ReceivingCountry));
    InIfAny(cond, "receiverlegalentity", req.LegalEntity);
    InIfAny(cond, "categoryname_", req.Business);
    InIfAny(cond, "parentprocessname", req.Parentprocessname);
    InIfAny(cond, "processname", req.Processname);
    InIfAny(cond, "productfunction", req.Productfunction);
    tips = a::Pipe(base, "TooltipMap", a::Stages({a::Stage("$match", Value(cond))}));
  }
  f.Read(tips);
  for (const Value& v : tips.rows.items()) tally.Add(v.ToMap());

  M match{{"receivercountry", Value(req.ReceivingCountry)}};
  InIfAny(match, "receiverlegalentity", req.LegalEntity);
  InIfAny(match, "categoryname_", req.Business);
  InIfAny(match, "parentprocessname", req.Parentprocessname);
  if (fmi) {
    match.Set("suppliertype", Value(req.Suppliertype));
    // The same access types as in the FMI tab of TooltipMapRows; a change to one list needs the
    // other changed too, or counts and sizes would cover different access types.
    match.Set("FMI_Access_Type", a::InCondition({Value("Direct"), Value("Third Party")}));
    InIfAny(match, "suppliername", req.Suppliername);
    InIfAny(match, "FMI_CATEGORY_NAME", req.Fmitype);
    InIfAny(match, "classification", req.Classification);
  } else {
    match.Set("suppliertype", types);
    InIfAny(match, "processname", req.Processname);
    InIfAny(match, "productfunction", req.Productfunction);
  }
  a::Rows sizes = BubbleSizes(base, fmi ? "TooltipMapFMI" : "TooltipMap", match);
  f.Read(sizes);
  List features = List::Make();
  double total = 0, own = 0;
  for (const Value& v : sizes.rows.items()) {
    const M row = v.ToMap();
    const std::string c = row.GetString("_id");
    // The size is a double in either case here, unlike in DetailsReceiver, which keeps whole sums
    // as integers.
    const double size = row.Get("Count").IsInteger() ? static_cast<double>(row.GetInt("Count"))
                                                     : row.GetFloat64("Count");
    M props{{"SecondaryID", Value(c)}, {"count", Value(size)}};
    // Relies on the tally having taken in all tooltip rows above.
    tally.Properties(props, c);
    if (fmi) props.Set("Color", Value("#2F9620"));
    features.push_back(Value(PointFeature(props, loc.Longitude(c), loc.Latitude(c))));
    total += size;
    // Stays 0 when the receiving country has no bubble of its own.
    if (c == req.ReceivingCountry) own = size;
  }
  M box = Place(loc, req.ReceivingCountry);
  box.Set("SupplierCountry", Value(static_cast<std::int64_t>(features.size())));
  // With bubbles of 10 for the receiving country and 5 for another, the FMI box shows 15 and the
  // external box 10. The feature collection is given the full 15 in both cases.
  box.Set("FTE", Value(fmi ? total : own));
  tally.Box(box);
  return f.Done(Value(Answer(FeatureCollection(features, Value(total)), box)));
}

}  // namespace

Value DetailsReceiverExternal(const edition::BaseController& base, wendle::WebContext& k) {
  return SupplierMap(base, k, false);
}

Value DetailsReceiverFMI(const edition::BaseController& base, wendle::WebContext& k) {
  return SupplierMap(base, k, true);
}

}  // namespace live::receiverview
