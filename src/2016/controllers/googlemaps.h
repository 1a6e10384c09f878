// /2016/googlemaps/...: the map page of the country locations and the
// locations it draws ("CountryLocation"), as in the live edition.
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/settings.h"

namespace ed2016 {

struct GooglemapsController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(GooglemapsController,
                    EDITION_ROUTE("Default", edition::routes::GooglemapsPage),
                    EDITION_ROUTE("GetCountryLocation", edition::routes::GetCountryLocations))
};

}  // namespace ed2016
