// What both editions' bubble maps share: the GeoJSON answer, the country
// and building location tables read from "CountryLocation" and
// "BuildingLocation", and the line colours with their walk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace edition::helper {

// One bubble: {"type":"Feature","properties":...,"geometry":{"type":"Point",
// "coordinates":[longitude, latitude]}}.
toolkit::M PointFeature(toolkit::M properties, double longitude, double latitude);
// The map feature collection in the CRS84 reference; "features" is a list
// (empty, never null) and "TotalCount" is present only when given.
toolkit::M FeatureCollection(toolkit::List features,
                             std::optional<toolkit::Value> totalCount = std::nullopt);

// The country location tables, keyed by the lower-cased country name.
struct CountryLocations {
  std::map<std::string, std::int64_t> zoom;
  std::map<std::string, double> longitude;
  std::map<std::string, double> latitude;
  // Why the records could not all be read (the tables then hold part of
  // them): a map drawn from them would put countries at 0, 0.
  toolkit::Error err;

  // Looks the name up without regard to letter case; an unknown country
  // reads 0 for each value.
  std::int64_t Zoom(const std::string& country) const;
  double Longitude(const std::string& country) const;
  double Latitude(const std::string& country) const;
};

// Reads every "CountryLocation" record in the database's order; a later
// record whose country lower-cases to the same key replaces the earlier one,
// and a missing value reads 0. When the records cannot be read the error
// text goes to standard output, the tables hold what was delivered and err
// says why.
CountryLocations GetLocation(const std::shared_ptr<holdra::IConnection>& conn);

// The building tables of "BuildingLocation", keyed by the lower-cased
// country: each country keeps the values of the last building read for it.
// Failures as for GetLocation (err says why).
struct BuildingLocations {
  std::map<std::string, double> longitude, latitude;
  std::map<std::string, std::string> building;
  toolkit::Error err;
};
BuildingLocations GetLocationBuilding(const std::shared_ptr<holdra::IConnection>& conn);

// The FTE-per-country map before a country is chosen: the aggregation of
// "FTEResource" rows (narrowed by team functions and legal entities when
// given) to {_id: country, Count: summed FTE}, largest first; and the map of
// its rows, each bubble {"SecondaryID": country, "count"} at the country's
// place, with the sum of the counts as "TotalCount". sixPlaces: a sum that
// is not whole reads rounded to six places (else as summed).
toolkit::List FteCountryStages(const std::vector<toolkit::Value>& teamFunctions,
                               const std::vector<toolkit::Value>& legalEntities);
toolkit::M FteCountryMap(const toolkit::List& rows, const CountryLocations& loc, bool sixPlaces);

// The FTE building map of a receiving country: the "FTEResource" rows of
// the country (every country when empty), legal entities and team
// functions (each list only when it holds a value), their FTE summed per
// country and building; each bubble {"SecondaryID": building, "FTE"} sits
// at its building's place in "BuildingLocation" (keyed by the lower-cased
// requested country and building name; 0, 0 when unknown). The answer:
// {"BubbleSupplier": the bubbles, "BoxInfo": the country's place}. A read
// that fails (either location table or the sums) sets `failure`: the map
// then holds part of the figures and is no answer.
toolkit::M BuildingMap(const std::shared_ptr<holdra::IConnection>& conn, const std::string& country,
                       const std::vector<toolkit::Value>& legalEntities,
                       const std::vector<toolkit::Value>& teamFunctions, toolkit::Error& failure);

// The country name the records use for a name the pages send: seven fixed
// pairs, matched on the whole text exactly (letter case included); any
// other name comes back unchanged.
std::string FmiCountry(const std::string& country);

// ---- line colours ----

// The "LineColor" table: colour by supplying country and supplying legal
// entity (kept apart: "UK" / "ABANK" and "UKA" / "BANK" are two entities);
// the default colour is the entry of the empty country and legal entity.
struct LineColors {
  std::map<std::string, std::string> byEntity;  // edition::PartsKey of the two
  std::string fallback;

  // Reads every record; a later record of a key replaces the earlier one.
  // A failed read leaves what came (the caller's log line says so).
  static LineColors From(const toolkit::List& rows);
  // The entity's colour; the empty text when it has none.
  std::string Of(std::string_view country, std::string_view legalEntity) const;
};

// The colour walk: for each group of rows under a key, the colour the last
// row recorded counts when more of its rows had an own colour (non-empty,
// not the default) than not; otherwise the default.
class ColorWalk {
 public:
  explicit ColorWalk(const LineColors& colors) : colors_(colors) {}
  // One row of the group `key`, of the supplying country and legal entity.
  void Add(const std::string& key, std::string_view country, std::string_view legalEntity);
  std::string Color(const std::string& key) const;

 private:
  const LineColors& colors_;
  std::map<std::string, std::string> last_;
  std::map<std::string, int> score_;
};

}  // namespace edition::helper
