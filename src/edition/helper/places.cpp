/*
 * Builds the GeoJSON answers of the bubble maps and picks line colours. Location tables are read
 * whole through ReadAll and keyed by lower-cased country, and the map builders look up each
 * bubble's place in them. Reads that fail keep the rows already delivered and report the error
 * beside them, so a caller must check it before using the result. For colours, LineColors::From
 * builds the table first; a ColorWalk only refers to that table, which must therefore outlive the
 * walk.
 */
#include "edition/helper/places.h"

#include <iostream>
#include <utility>

#include "edition/helper/partskey.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "toolkit/record.h"

namespace edition::helper {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

M PointFeature(M properties, double longitude, double latitude) {
  List coords = List::Make();
  coords.push_back(Value(longitude));
  coords.push_back(Value(latitude));
  return M{{"type", Value("Feature")},
           {"properties", Value(std::move(properties))},
           {"geometry", Value(M{{"type", Value("Point")}, {"coordinates", Value(coords)}})}};
}

M FeatureCollection(List features, std::optional<Value> totalCount) {
  M out{{"type", Value("FeatureCollection")},
        {"crs", Value(M{{"type", Value("name")},
                        {"properties", Value(M{{"name", Value("urn:ogc:def:crs:OGC:1.3:CRS84")}})}})},
        {"features", Value(std::move(features))}};
  if (totalCount) out.Set("TotalCount", *totalCount);
  return out;
}

namespace {
template <class T>
T Lookup(const std::map<std::string, T>& table, const std::string& country) {
  // The tables are filled under lower-cased keys, so the name asked for is lowered the same way;
  // T{} gives 0 for a country not found.
  auto it = table.find(toolkit::LowerAscii(country));
  return it == table.end() ? T{} : it->second;
}
}  // namespace

std::int64_t CountryLocations::Zoom(const std::string& c) const { return Lookup(zoom, c); }
double CountryLocations::Longitude(const std::string& c) const { return Lookup(longitude, c); }
double CountryLocations::Latitude(const std::string& c) const { return Lookup(latitude, c); }

namespace {

// Every record of the collection, in the database's order; a failure's text
// goes to standard output (and to `failure` when given) and what was
// delivered is kept.
List ReadAll(const std::shared_ptr<holdra::IConnection>& conn, const char* collection,
             toolkit::Error* failure = nullptr) {
  auto failed = [&](toolkit::Error e) {
    std::cout << e.Text() << std::endl;
    if (failure) *failure = std::move(e);
  };
  // A missing connection is reported through `failure` alone and gives an empty list, before the
  // null pointer would be used for a query.
  if (!conn) {
    if (failure) *failure = toolkit::Error::New("Connection is not open");
    return List::Make();
  }
  auto q = conn->NewQuery();
  q->From(collection);
  auto cur = q->Cursor(M());
  if (!cur.value) {
    failed(cur.err ? cur.err : toolkit::Error::New("Cursor Not initialized.."));
    q->Close();
    return List::Make();
  }
  Value rows{List::Make()};
  // A fetch error does not return early: the cursor and the query still have to be closed, and the
  // rows that arrived are handed back.
  if (toolkit::Error e = cur.value->Fetch(rows, 0, false)) failed(std::move(e));
  cur.value->Close();
  q->Close();
  const List* l = rows.AsList();
  return l ? *l : List::Make();
}

}  // namespace

List FteCountryStages(const std::vector<Value>& teamFunctions, const std::vector<Value>& legalEntities) {
  // With both lists empty the match stays {}, which lets every row through, so the stage can stand
  // in the pipeline unconditionally.
  M match = M::Make();
  if (!teamFunctions.empty()) match.Set("teamfunctionname", Value(M{{"$in", Value(List(teamFunctions))}}));
  if (!legalEntities.empty()) match.Set("legalentity", Value(M{{"$in", Value(List(legalEntities))}}));
  return List{Value(M{{"$match", Value(match)}}),
              Value(M{{"$group", Value(M{{"_id", Value("$country")}, {"Count", Value(M{{"$sum", Value("$fte")}})}})}}),
              Value(M{{"$sort", Value(M{{"Count", Value(-1)}})}})};
}

M FteCountryMap(const List& rows, const CountryLocations& loc, bool sixPlaces) {
  List features = List::Make();
  double total = 0;
  for (const Value& v : rows.items()) {
    const M row = v.ToMap();
    const std::string c = row.GetString("_id");
    const Value count = row.Get("Count");
    // An integer sum is read as an integer whichever mode is asked for. Otherwise sixPlaces
    // chooses GetFloat64, which rounds, over the stored double; without sixPlaces a value that is
    // neither integer nor double counts as 0.
    const double n = count.IsInteger()            ? static_cast<double>(row.GetInt("Count"))
                     : sixPlaces                  ? row.GetFloat64("Count")
                     : count.AsDouble() != nullptr ? *count.AsDouble()
                                                   : 0.0;
    // Adds the same figures the bubbles show, so with sixPlaces the total is made of the rounded
    // counts, not the raw sums.
    total += n;
    features.push_back(Value(PointFeature(M{{"SecondaryID", Value(c)}, {"count", Value(n)}}, loc.Longitude(c),
                                          loc.Latitude(c))));
  }
  return FeatureCollection(features, Value(total));
}

M BuildingMap(const std::shared_ptr<holdra::IConnection>& conn, const std::string& country,
              const std::vector<Value>& legalEntities, const std::vector<Value>& teamFunctions,
              toolkit::Error& failure) {
  const std::string key = toolkit::LowerAscii(country);
  const CountryLocations loc = GetLocation(conn);
  // An error found here is the one reported, since the later steps set failure only while it is
  // still empty. The map is built to the end regardless.
  if (loc.err) failure = loc.err;
  std::map<std::string, std::pair<double, double>> places;
  toolkit::Error buildingsErr;
  const List buildings = ReadAll(conn, "BuildingLocation", &buildingsErr);
  if (buildingsErr && !failure) failure = buildingsErr;
  for (const Value& v : buildings.items()) {
    const M b = v.ToMap();
    // Both halves are lowered here and in the search below, so letter case does not matter; a
    // repeated country and building keeps the last record's place.
    places[toolkit::LowerAscii(b.GetString("country")) + toolkit::LowerAscii(b.GetString("buildingname"))] = {
        b.GetFloat64("longitude"), b.GetFloat64("latitude")};
  }
  List features = List::Make();
  if (!conn && !failure) failure = toolkit::Error::New("Connection is not open");
  if (conn) {
    auto q = conn->NewQuery();
    std::vector<holdra::Filter> where;
    if (!legalEntities.empty()) where.push_back(holdra::In("legalentity", legalEntities));
    if (!country.empty()) where.push_back(holdra::Filter{"country", "$eq", Value(country)});
    if (!teamFunctions.empty()) where.push_back(holdra::In("teamfunctionname", teamFunctions));
    // Where is called only when some condition exists; with none, the sums cover the whole
    // collection.
    if (!where.empty()) q->Where(std::move(where));
    q->Aggr("$sum", Value("$fte"), "fte");
    q->Group({"country", "buildingname"})->From("FTEResource");
    auto cur = q->Cursor(M());
    Value rows{List::Make()};
    if (cur.value) {
      toolkit::Error fetched = cur.value->Fetch(rows, 0, false);
      cur.value->Close();
      if (fetched && !failure) failure = fetched;
    } else if (!failure) {
      failure = cur.err ? cur.err : toolkit::Error::New("Cursor Not initialized..");
    }
    q->Close();
    if (const List* l = rows.AsList()) {
      for (const Value& v : l->items()) {
        const M row = v.ToMap();
        // Grouping on two fields makes _id a map holding both, so the building name is taken from
        // inside it.
        const std::string building = row.Get("_id").ToMap().GetString("buildingname");
        auto it = places.find(key + toolkit::LowerAscii(building));
        // The sums as stored: whole numbers exactly.
        const Value fte = row.Get("fte");
        const double n = fte.IsInteger() ? static_cast<double>(row.GetInt("fte"))
                                         : fte.AsDouble() ? *fte.AsDouble() : 0.0;
        features.push_back(Value(PointFeature(M{{"SecondaryID", Value(building)}, {"FTE", Value(n)}},
                                              it == places.end() ? 0 : it->second.first,
                                              it == places.end() ? 0 : it->second.second)));
      }
    }
  }
  const M box{{"Longitude", Value(loc.Longitude(country))},
              {"Latitude", Value(loc.Latitude(country))},
              {"Zoom", Value(loc.Zoom(country))}};
  return M{{"BubbleSupplier", Value(FeatureCollection(features))}, {"BoxInfo", Value(box)}};
}

CountryLocations GetLocation(const std::shared_ptr<holdra::IConnection>& conn) {
  CountryLocations out;
  const List rows = ReadAll(conn, "CountryLocation", &out.err);
  for (const Value& v : rows.items()) {
    const M r = v.ToMap();
    const std::string key = toolkit::LowerAscii(r.GetString("country"));
    out.zoom[key] = r.GetInt("zoom");
    out.longitude[key] = r.GetFloat64("longitude");
    out.latitude[key] = r.GetFloat64("latitude");
  }
  return out;
}

BuildingLocations GetLocationBuilding(const std::shared_ptr<holdra::IConnection>& conn) {
  BuildingLocations out;
  const List rows = ReadAll(conn, "BuildingLocation", &out.err);
  for (const Value& v : rows.items()) {
    const M r = v.ToMap();
    // The three tables are written together under one key, so for a country with several buildings
    // they describe the same building, the last one read.
    const std::string key = toolkit::LowerAscii(r.GetString("country"));
    out.longitude[key] = r.GetFloat64("longitude");
    out.latitude[key] = r.GetFloat64("latitude");
    out.building[key] = r.GetString("buildingname");
  }
  return out;
}

std::string FmiCountry(const std::string& country) {
  static const std::pair<const char*, const char*> pairs[] = {
      {"DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES"},
      {"NEW YORK", "UNITED STATES"},
      {"INDIA - SCOPE", "INDIA"},
      {"FALKLAND ISLANDS FLK", "FALKLAND ISLANDS"},
      {"JERSEY", "JERSEY C.I."},
      {"KOREA, REPUBLIC OF", "KOREA REPUBLIC OF"},
      {"TANZANIA, UNITED REPUBLIC OF", "TANZANIA"},
  };
  // No name on the right is also on the left, so converting an already converted name changes
  // nothing. "New York" stays as it is, since the comparison respects letter case.
  for (const auto& [from, to] : pairs) {
    if (country == from) return to;
  }
  return country;
}

LineColors LineColors::From(const List& rows) {
  LineColors out;
  for (const Value& v : rows.items()) {
    const M r = v.ToMap();
    out.byEntity[edition::PartsKey({r.GetString("suppliercountry"), r.GetString("supplierlegalentity")})] =
        r.GetString("color");
  }
  // Taken after the loop, because a later record of the empty pair may replace its colour; with no
  // such record the default is the empty text.
  out.fallback = out.Of("", "");
  return out;
}

std::string LineColors::Of(std::string_view country, std::string_view legalEntity) const {
  auto it = byEntity.find(edition::PartsKey({country, legalEntity}));
  return it == byEntity.end() ? std::string() : it->second;
}

void ColorWalk::Add(const std::string& key, std::string_view country, std::string_view legalEntity) {
  const std::string color = colors_.Of(country, legalEntity);
  // A row without its own colour lowers the score and also overwrites the last colour. With grey
  // as default, rows red, red, grey score 1 but end on grey, while grey, red, red score 1 and give
  // red.
  if (color.empty() || color == colors_.fallback) {
    last_[key] = colors_.fallback;
    --score_[key];
  } else {
    last_[key] = color;
    ++score_[key];
  }
}

std::string ColorWalk::Color(const std::string& key) const {
  auto s = score_.find(key);
  // A tie scores 0 and gives the default. The at call below finds its key because Add writes last_
  // and score_ together.
  if (s == score_.end() || s->second <= 0) return colors_.fallback;
  return last_.at(key);
}

}  // namespace edition::helper
