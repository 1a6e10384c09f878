// /2016/dashboard/...: the landing dashboard: its page with the fourteen
// panel include files, the country list, the country ranking on the bubble
// map and a country's supplier detail (bodies shared with live).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/dashboard.h"

namespace ed2016 {

struct DashboardController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(DashboardController,
                    EDITION_ROUTE("Default", edition::routes::dashboard::Default),
                    EDITION_ROUTE("GetDDLCountry", edition::routes::dashboard::GetDDLCountry),
                    EDITION_ROUTE("GetTopFive", edition::routes::dashboard::GetTopFive),
                    EDITION_ROUTE("GetTopFiveOldVersion",
                                  edition::routes::dashboard::GetTopFiveOldVersion),
                    EDITION_ROUTE("Oke", edition::routes::dashboard::Oke),
                    EDITION_ROUTE("GetGeomap", edition::routes::dashboard::GetGeomap),
                    EDITION_ROUTE("GetDetailsTopFive", edition::routes::dashboard::GetDetailsTopFive))
};

}  // namespace ed2016
