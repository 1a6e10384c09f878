// The landing dashboard of both editions: its page, the map layers and the
// receiving- and supplier-country bubbles placed by CountryLocation. Each
// edition's DashboardController lists these bodies (EDITION_ROUTE).
#pragma once

#include <map>
#include <string>
#include <utility>

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes::dashboard {

// The page, with its fourteen panel include files and all-false page rights.
toolkit::Value Default(const BaseController& base, wendle::WebContext& k);
// Money sums per country of "Heterogen".
toolkit::Value GetGeomap(const BaseController& base, wendle::WebContext& k);
// The receiving countries (without "RE"), ascending.
toolkit::Value GetDDLCountry(const BaseController& base, wendle::WebContext& k);
// Receiving countries by live records of the posted supplier types, as a
// GeoJSON point collection.
toolkit::Value GetTopFive(const BaseController& base, wendle::WebContext& k);
// The supplier countries of one receiving country (bubbles) and its box.
toolkit::Value GetDetailsTopFive(const BaseController& base, wendle::WebContext& k);
// The first five receiving countries with their places, unfiltered.
toolkit::Value GetTopFiveOldVersion(const BaseController& base, wendle::WebContext& k);
// Receiving countries by live records of the posted supplier types.
toolkit::Value Oke(const BaseController& base, wendle::WebContext& k);

// Not a route: longitude and latitude by country name in lower case (a later
// record of the same name wins). When the locations cannot all be read the
// error is printed and `failure` holds the route's failure text (the maps
// then hold part of the table: bubbles drawn from them stand at 0, 0).
using LocationMap = std::map<std::string, double>;
std::pair<LocationMap, LocationMap> GetLocation(const BaseController& base, std::string& failure);

}  // namespace edition::routes::dashboard
