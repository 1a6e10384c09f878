// What the live maps and filter lists share about places: the placeholder
// countries of the uploads, the FMI country-name translation, the GeoJSON
// answer of the bubble maps and the country location tables read from
// "CountryLocation".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace live {

// The country names that mark placeholder (test) rows of the uploads, in order.
const std::vector<std::string>& PlaceholderCountries();
// The same names as a list value.
toolkit::List PlaceholderList();
// {"$nin": [placeholders]} for use inside a "$match" stage.
toolkit::Value NotPlaceholder();
bool IsPlaceholder(const std::string& country);

// The country name the FMI records use for a name the pages send: seven
// fixed pairs, matched on the whole text exactly (letter case included);
// any other name comes back unchanged.
std::string FmiCountry(const std::string& country);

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

  // Looks the name up without regard to letter case; an unknown country
  // reads 0 for each value.
  std::int64_t Zoom(const std::string& country) const;
  double Longitude(const std::string& country) const;
  double Latitude(const std::string& country) const;
};

// Reads every "CountryLocation" record in the database's order; a later
// record whose country lower-cases to the same key replaces the earlier one,
// and a missing value reads 0. When the records cannot be read the error
// text goes to standard output and the tables hold what was delivered.
CountryLocations GetLocation(const std::shared_ptr<holdra::IConnection>& conn);

// The building tables of "BuildingLocation", keyed by the lower-cased
// country: each country keeps the values of the last building read for it.
// Failures as for GetLocation.
struct BuildingLocations {
  std::map<std::string, double> longitude, latitude;
  std::map<std::string, std::string> building;
};
BuildingLocations GetLocationBuilding(const std::shared_ptr<holdra::IConnection>& conn);

}  // namespace live
