/*
 * Serves the dashboard page and its JSON data: country sums, a country lookup, and map bubbles
 * counted from live records. The data routes coded here pass the LoadBase gate first, and those
 * that take a body decode it before reading the database. The bubble routes then load the
 * coordinate maps, let the database group records by country, and join the two in memory by
 * lower-cased country name. A failed read ends such a route with a failure answer instead of a
 * partly filled map. Nothing is carried from one request to the next except the constant lookup
 * specification.
 */
#include "edition/routes/dashboard.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <vector>

#include "edition/analysis/lookup.h"
#include "edition/routes/pages.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes::dashboard {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kDashboardRaw = "RawOCIRTranche";

// The value keeps its kind, which GetDetailsTopFive relies on when it filters by a supplier
// country that is null or a number.
holdra::Filter Eq(std::string field, Value v) {
  return holdra::Filter{std::move(field), "$eq", std::move(v)};
}

// GetLocation writes its map keys through this and At reads through it. Changing the folding on
// one side only would make countries miss their coordinates.
std::string Lower(std::string s) { return toolkit::LowerAscii(s); }

// A country absent from the map gives 0.0 rather than an error, so its bubble is still returned
// and counted, placed at longitude 0, latitude 0.
double At(const LocationMap& m, const std::string& country) {
  auto it = m.find(Lower(country));
  return it == m.end() ? 0.0 : it->second;
}

// The caller supplies total as the sum of the bubbles' counts, not the number of features: two
// bubbles with counts 7 and 3 give TotalCount 10. The named CRS84 system takes longitude before
// latitude, matching the order Feature writes.
M PointCollection(List features, std::int64_t total) {
  return M{{"type", Value("FeatureCollection")},
           {"crs", Value(M{{"type", Value("name")},
                           {"properties",
                            Value(M{{"name", Value("urn:ogc:def:crs:OGC:1.3:CRS84")}})}})},
           {"features", Value(features)},
           {"TotalCount", Value(total)}};
}

// GeoJSON orders a point as longitude, then latitude. Both are doubles, so swapped arguments would
// compile and silently misplace the bubble.
M Feature(M properties, double lon, double lat) {
  return M{{"type", Value("Feature")},
           {"properties", Value(properties)},
           {"geometry", Value(M{{"type", Value("Point")},
                                {"coordinates", Value(List{Value(lon), Value(lat)})}})}};
}

// A $sum can come back as an integer or as a double, so both are read. A double loses its fraction
// (12.9 gives 12), and a missing or non-numeric value counts as 0.
std::int64_t CountOf(const M& row, const char* key = "Count") {
  Value v = row.Get(key);
  std::int64_t n = 0;
  if (v.GetSigned(n)) return n;
  if (const double* d = v.AsDouble()) return static_cast<std::int64_t>(*d);
  return 0;
}

// The stages run in the order given, so a $match belongs first to cut down the records that the
// later $group has to read.
toolkit::List Stages(std::initializer_list<M> stages) {
  toolkit::List l = toolkit::List::Make();
  for (const M& s : stages) l.push_back(Value(s));
  return l;
}

// The request of the bubble routes: {Country, Suppliertype} (any letter case).
struct BubbleRequest {
  // Stays empty when DecodeBubble is called without the country.
  std::string country;
  // Stays empty when the posted Suppliertype is not a list, and TypesIn then matches no record.
  std::vector<Value> types;
};

// The order of the pushes fixes the positions read below: Country, when asked for, is values[0],
// and Suppliertype is last either way. A field added after Suppliertype would break the use of
// back(). The decoded parts are copied before the error is returned, so callers must test the
// error before using out.
toolkit::Error DecodeBubble(wendle::WebContext& k, bool withCountry, BubbleRequest& out) {
  a::LookupSpec spec;
  if (withCountry) spec.fields.push_back(a::Text("Country", a::Rule::Ignored));
  spec.fields.push_back(a::List("Suppliertype", a::Rule::Ignored));
  a::LookupRequest req;
  toolkit::Error e = a::DecodeLookupRequest(k, spec, req);
  if (withCountry) out.country = toolkit::ToString(req.values[0]);
  if (const List* l = req.values.back().AsList()) out.types = l->items();
  return e;
}

// An $in with an empty list matches nothing, so a request without supplier types gets an empty
// result, not the records of every type.
Value TypesIn(const std::vector<Value>& types) { return Value(M{{"$in", Value(List(types))}}); }

}  // namespace

Value Default(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(
      base, k,
      AdminPage{{"dashboard/dashboard-fte-resources.html",
                                  "dashboard/dashboard-in-entity.html",
                                  "dashboard/dashboard-intra-group.html",
                                  "dashboard/dashboard-intra-receiver.html",
                                  "dashboard/dashboard-intra-supplier.html",
                                  "dashboard/dashboard-external.html",
                                  "dashboard/dashboard-external-receiver.html",
                                  "dashboard/dashboard-external-supplier.html",
                                  "dashboard/dashboard-asetss.html",
                                  "dashboard/dashboard-aseets-receiver.html",
                                  "dashboard/dashboard-aseets-supplier.html",
                                  "dashboard/dashboard-fmi.html",
                                  "dashboard/dashboard-fmi-receiver.html",
                                  "dashboard/dashboard-fmi-supplier.html"},
                                 std::nullopt,
                                 true});
}

Value GetGeomap(const BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  // One output row stands for a distinct combination of Country, Latitude and Longitude. A country
  // stored with two coordinate pairs therefore yields two rows, each with its own sums and Count.
  a::Rows r = a::Grouped(base, "Heterogen", {holdra::And(Eq("active", Value("Y")))},
                         {{"$sum", Value("$ColTotalAmountUSD"), "ColTotalAmountUSD"},
                          {"$sum", Value("$TrxTotalAmountUSD"), "TrxTotalAmountUSD"},
                          {"$sum", Value(1), "Count"}},
                         {"Country", "Latitude", "Longitude"});
  if (!r) return a::ZeroFailure(r.Failure(false));
  return Value(r.rows);
}

Value GetDDLCountry(const BaseController& base, wendle::WebContext& k) {
  // Static, so the specification is built on the first call and then shared by later requests; it
  // must stay independent of the request.
  static const a::LookupSpec spec{a::LookupForm::Plain,
                                  "",
                                  "",
                                  "",
                                  kDashboardRaw,
                                  "receivercountry",
                                  {{"active", Value("Y")},
                                   {"receivercountry", Value(M{{"$ne", Value("RE")}})}},
                                  {},
                                  "",
                                  a::Relabel::None};
  return a::OneFieldLookup(base, k, spec);
}

std::pair<LocationMap, LocationMap> GetLocation(const BaseController& base, std::string& failure) {
  LocationMap lon, lat;
  a::Rows r = a::Find(base, "CountryLocation");
  // Without a cursor there are no rows to use, so both maps go back empty. A read error further
  // down is also recorded in failure, but the rows that did arrive are still put into the maps.
  if (r.noCursor) {
    std::cout << "CountryLocation: " << a::kNoCursor << std::endl;
    failure = r.Failure(true);
    return {lon, lat};
  }
  if (r.err) {
    std::cout << r.err.Text() << std::endl;
    failure = r.Failure(true);
  }
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    // Folded the same way as in At, so "France" here and "FRANCE" in a record meet under one key.
    const std::string key = Lower(row.GetString("country"));
    lon[key] = row.GetFloat64("longitude");
    lat[key] = row.GetFloat64("latitude");
  }
  return {lon, lat};
}

Value GetTopFive(const BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  BubbleRequest req;
  if (toolkit::Error e = DecodeBubble(k, false, req)) return a::ZeroFailure(e.Text());
  std::string placesFailed;
  auto [lon, lat] = GetLocation(base, placesFailed);
  // Checked before any counting, since a map drawn from a partial location table would put real
  // countries at 0, 0.
  if (!placesFailed.empty()) return a::ZeroFailure(placesFailed);
  // The database does the counting, one group per receiving country with the largest first. There
  // is no $limit stage, so the countries are not cut to a fixed number.
  a::Rows r = a::Pipe(
      base, kDashboardRaw,
      Stages({M{{"$match", Value(M{{"active", Value("Y")},
                                   {"receivercountry", Value(M{{"$ne", Value("RE")}})},
                                   {"suppliertype", TypesIn(req.types)}})}},
              M{{"$group", Value(M{{"_id", Value("$receivercountry")},
                                   {"Count", Value(M{{"$sum", Value(1)}})}})}},
              M{{"$sort", Value(M{{"Count", Value(-1)}})}}}));
  if (!r) return a::ZeroFailure(r.Failure(true));
  List features = List::Make();
  std::int64_t total = 0;
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    // Records without a receiving country have nothing to place.
    const Value id = row.Get("_id");
    // The $ne test on "RE" also passes records that lack receivercountry, and $group collects
    // those under a null id. Such a row is skipped here, before its count is added, so total
    // covers only the bubbles returned.
    const std::string* country = id.AsString();
    if (!country) continue;
    const std::int64_t n = CountOf(row);
    features.push_back(Value(Feature(M{{"SecondaryID", Value(*country)}, {"count", Value(n)}},
                                     At(lon, *country), At(lat, *country))));
    total += n;
  }
  return Value(PointCollection(features, total));
}

Value GetDetailsTopFive(const BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  BubbleRequest req;
  if (toolkit::Error e = DecodeBubble(k, true, req)) return a::ZeroFailure(e.Text());
  std::string placesFailed;
  auto [lon, lat] = GetLocation(base, placesFailed);
  if (!placesFailed.empty()) return a::ZeroFailure(placesFailed);
  // Decides which supplier countries become bubbles and in what order: the records of the chosen
  // receiving country and the posted types, grouped by suppliercountry. The later reads only add
  // details to these rows.
  a::Rows r = a::Pipe(
      base, kDashboardRaw,
      Stages({M{{"$match", Value(M{{"receivercountry", Value(req.country)},
                                   {"active", Value("Y")},
                                   {"suppliertype", TypesIn(req.types)}})}},
              M{{"$group", Value(M{{"_id", Value("$suppliercountry")},
                                   {"Count", Value(M{{"$sum", Value(1)}})}})}},
              M{{"$sort", Value(M{{"Count", Value(-1)}})}}}));
  if (!r) return a::ZeroFailure(r.Failure(true));

  // Each supplying country's records from the chosen country (of every
  // type) and their parent processes: for the supplying countries held as
  // texts, read in one grouping each for all of them; a country of another
  // kind (none, a number) is read on its own, as its condition matches.
  const std::vector<holdra::Filter> fromCountry = {
      holdra::And(Eq("receivercountry", Value(req.country)), Eq("active", Value("Y")))};
  // The constant 1 summed per group makes servicedescription a number of records, not a text;
  // totalfte adds up the servicefte values.
  const std::vector<a::Aggregate> serviceSums = {{"$sum", Value(1), "servicedescription"},
                                                 {"$sum", Value("$servicefte"), "totalfte"}};
  std::map<std::string, M> serviceOf;
  std::map<std::string, std::int64_t> parentsOf;
  // The two shared groupings are worth reading only if some row has a text id. With none, the loop
  // further down does its own reads.
  const bool anyText = std::any_of(r.rows.items().begin(), r.rows.items().end(),
                                   [](const Value& v) { return v.ToMap().Get("_id").kind() == toolkit::Kind::String; });
  if (anyText) {
    a::Rows services = a::Grouped(base, kDashboardRaw, fromCountry, serviceSums, {"suppliercountry"});
    if (!services) return a::ZeroFailure(services.Failure(false));
    for (const Value& v : services.rows.items()) {
      const M row = v.ToMap();
      const Value c = row.Get("_id").ToMap().Get("suppliercountry");
      if (const std::string* text = c.AsString()) serviceOf[*text] = row;
    }
    // Grouping by supplier country and parent process together gives one row per distinct pair, so
    // counting the rows of a country counts its parent processes. Pairs (India, A), (India, B) and
    // (Poland, A) give India 2 and Poland 1.
    a::Rows parents = a::Grouped(base, kDashboardRaw, fromCountry, {}, {"suppliercountry", "parentprocessname"});
    if (!parents) return a::ZeroFailure(parents.Failure(false));
    for (const Value& v : parents.rows.items()) {
      const Value c = v.ToMap().Get("_id").ToMap().Get("suppliercountry");
      if (const std::string* text = c.AsString()) ++parentsOf[*text];
    }
  }

  List features = List::Make();
  std::int64_t total = 0;
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    const Value supplier = row.Get("_id");
    const std::string name = toolkit::ToString(supplier);
    M s;
    std::int64_t parentCount = 0;
    // Text ids take their figures from the maps filled above, which saves two reads per country.
    // Another kind of id needs its own filter, because the maps are keyed by text and would not
    // tell null from a text that prints alike.
    if (const std::string* text = supplier.AsString()) {
      auto found = serviceOf.find(*text);
      s = found == serviceOf.end() ? M::Make() : found->second;
      // A country missing from the map is inserted here with 0, which is the count wanted for it.
      parentCount = parentsOf[*text];
    } else {
      const std::vector<holdra::Filter> between = {holdra::And(
          Eq("receivercountry", Value(req.country)), Eq("active", Value("Y")),
          Eq("suppliercountry", supplier))};
      a::Rows service = a::Grouped(base, kDashboardRaw, between, serviceSums, {""});
      if (!service) return a::ZeroFailure(service.Failure(false));
      a::Rows processes = a::Grouped(base, kDashboardRaw, between, {}, {"parentprocessname"});
      if (!processes) return a::ZeroFailure(processes.Failure(false));
      s = service.rows.empty() ? M::Make() : service.rows.at(0).ToMap();
      parentCount = std::int64_t(processes.rows.size());
    }
    // A supplier country whose records changed in between reports zeros.
    const std::int64_t n = CountOf(row);
    // SecondaryID carries the id in its original kind, while the text form in name serves only the
    // coordinate lookup. The count covers the posted supplier types; the service and parent
    // figures cover every type.
    M props{{"SecondaryID", supplier},
            {"count", Value(n)},
            {"servicedescription", s.Has("servicedescription") ? s.Get("servicedescription")
                                                              : Value(std::int64_t(0))},
            {"totalfte", s.Has("totalfte") ? s.Get("totalfte") : Value(std::int64_t(0))},
            {"parentprocessname", Value(parentCount)}};
    features.push_back(Value(Feature(props, At(lon, name), At(lat, name))));
    total += n;
  }
  const M bubbles = PointCollection(features, total);

  // Counts the rows of the supplier grouping, so a null supplier country is included, just as it
  // has a bubble.
  M box{{"SupplierCountry", Value(std::int64_t(r.rows.size()))}};
  const std::vector<holdra::Filter> received = {
      holdra::And(Eq("receivercountry", Value(req.country)), Eq("active", Value("Y"))),
      holdra::In("suppliertype", req.types)};
  // One grouping per box figure: the number of groups is the number of distinct values in the
  // field. If any of the reads fails, the whole answer fails, bubbles included.
  for (const auto& [key, field] : std::vector<std::pair<const char*, const char*>>{
           {"LegalEntity", "supplierlegalentity"},
           {"Countryname", "categoryname_"},
           {"Suppliercount", "suppliername"},
           {"Processname", "processname"}}) {
    a::Rows c = a::Grouped(base, kDashboardRaw, received, {{"$sum", Value(1), "Count"}}, {field});
    if (!c) return a::ZeroFailure(c.Failure(false));
    box.Set(key, Value(std::int64_t(c.rows.size())));
  }
  box.Set("Longitude", Value(At(lon, req.country)));
  box.Set("Latitude", Value(At(lat, req.country)));
  return Value(M{{"BubbleSupplier", Value(bubbles)}, {"BoxInfo", Value(box)}});
}

Value GetTopFiveOldVersion(const BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  std::string placesFailed;
  auto [lon, lat] = GetLocation(base, placesFailed);
  if (!placesFailed.empty()) return a::ZeroFailure(placesFailed);
  // The $limit must follow the $sort; placed earlier it would keep five arbitrary groups. No
  // supplier type is asked for and "RE" is not left out, so the counts can differ from those of
  // GetTopFive.
  a::Rows r = a::Pipe(base, kDashboardRaw,
                      Stages({M{{"$match", Value(M{{"active", Value("Y")}})}},
                              M{{"$group", Value(M{{"_id", Value("$receivercountry")},
                                                   {"Count", Value(M{{"$sum", Value(1)}})}})}},
                              M{{"$sort", Value(M{{"Count", Value(-1)}})}},
                              M{{"$limit", Value(5)}}}));
  if (!r) return a::ZeroFailure(r.Failure(true));
  List out = List::Make();
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    const std::string country = toolkit::ToString(row.Get("_id"));
    // The id is returned in its own kind, so a group without a receiving country still takes one
    // of the five places.
    out.push_back(Value(M{{"Country", row.Get("_id")},
                          {"Count", Value(CountOf(row))},
                          {"Longitude", Value(At(lon, country))},
                          {"Latitude", Value(At(lat, country))}}));
  }
  return Value(out);
}

Value Oke(const BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  BubbleRequest req;
  if (toolkit::Error e = DecodeBubble(k, true, req)) return a::ZeroFailure(e.Text());
  a::Rows r = a::Pipe(
      base, kDashboardRaw,
      Stages({M{{"$match", Value(M{{"active", Value("Y")}, {"suppliertype", TypesIn(req.types)}})}},
              M{{"$group", Value(M{{"_id", Value("$receivercountry")},
                                   {"Count", Value(M{{"$sum", Value(1)}})}})}},
              M{{"$sort", Value(M{{"Count", Value(-1)}})}}}));
  if (!r) return a::ZeroFailure(r.Failure(true));
  // The grouped rows go out as the database returns them, with _id and Count and no coordinates,
  // so this route does not need GetLocation.
  return Value(r.rows);
}

}  // namespace edition::routes::dashboard
