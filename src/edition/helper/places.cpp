#include "edition/helper/places.h"

#include <iostream>
#include <utility>

#include "holdra/connection.h"
#include "holdra/cursor.h"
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
  auto it = table.find(toolkit::LowerAscii(country));
  return it == table.end() ? T{} : it->second;
}
}  // namespace

std::int64_t CountryLocations::Zoom(const std::string& c) const { return Lookup(zoom, c); }
double CountryLocations::Longitude(const std::string& c) const { return Lookup(longitude, c); }
double CountryLocations::Latitude(const std::string& c) const { return Lookup(latitude, c); }

namespace {

// Every record of the collection, in the database's order; a failure's text
// goes to standard output and what was delivered is kept.
List ReadAll(const std::shared_ptr<holdra::IConnection>& conn, const char* collection) {
  if (!conn) return List::Make();
  auto q = conn->NewQuery();
  q->From(collection);
  auto cur = q->Cursor(M());
  if (!cur.value) {
    std::cout << cur.err.Text() << std::endl;
    q->Close();
    return List::Make();
  }
  Value rows{List::Make()};
  if (toolkit::Error e = cur.value->Fetch(rows, 0, false)) std::cout << e.Text() << std::endl;
  cur.value->Close();
  q->Close();
  const List* l = rows.AsList();
  return l ? *l : List::Make();
}

}  // namespace

CountryLocations GetLocation(const std::shared_ptr<holdra::IConnection>& conn) {
  CountryLocations out;
  const List rows = ReadAll(conn, "CountryLocation");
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
  const List rows = ReadAll(conn, "BuildingLocation");
  for (const Value& v : rows.items()) {
    const M r = v.ToMap();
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
  for (const auto& [from, to] : pairs) {
    if (country == from) return to;
  }
  return country;
}

LineColors LineColors::From(const List& rows) {
  LineColors out;
  for (const Value& v : rows.items()) {
    const M r = v.ToMap();
    out.byEntity[r.GetString("suppliercountry") + r.GetString("supplierlegalentity")] = r.GetString("color");
  }
  out.fallback = out.Of("");
  return out;
}

std::string LineColors::Of(const std::string& key) const {
  auto it = byEntity.find(key);
  return it == byEntity.end() ? std::string() : it->second;
}

void ColorWalk::Add(const std::string& key, const std::string& entityKey) {
  const std::string color = colors_.Of(entityKey);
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
  if (s == score_.end() || s->second <= 0) return colors_.fallback;
  return last_.at(key);
}

}  // namespace edition::helper
