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

#include "edition/helper/places.h"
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

// The country name the FMI records use for a name the pages send
// (edition/helper/places.h).
using ::edition::helper::FmiCountry;

// The GeoJSON answer and the location tables both editions share
// (edition/helper/places.h).
using ::edition::helper::BuildingLocations;
using ::edition::helper::CountryLocations;
using ::edition::helper::FeatureCollection;
using ::edition::helper::GetLocation;
using ::edition::helper::GetLocationBuilding;
using ::edition::helper::PointFeature;

}  // namespace live
