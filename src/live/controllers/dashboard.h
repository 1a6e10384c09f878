// /live/dashboard/...: the landing dashboard: its page, the map layers and
// the receiving- and supplier-country bubbles placed by CountryLocation. The
// route bodies are shared with the 2016 edition (edition/routes/dashboard.h).
#pragma once

#include <memory>
#include <utility>

#include "edition/base/base.h"
#include "edition/routes/dashboard.h"
#include "wendle/app.h"

namespace live {

class DashboardController {
 public:
  explicit DashboardController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  WENDLE_CONTROLLER(DashboardController,
                    EDITION_ROUTE("Default", edition::routes::dashboard::Default),
                    EDITION_ROUTE("GetGeomap", edition::routes::dashboard::GetGeomap),
                    EDITION_ROUTE("GetDDLCountry", edition::routes::dashboard::GetDDLCountry),
                    EDITION_ROUTE("GetTopFive", edition::routes::dashboard::GetTopFive),
                    EDITION_ROUTE("GetDetailsTopFive", edition::routes::dashboard::GetDetailsTopFive),
                    EDITION_ROUTE("GetTopFiveOldVersion",
                                  edition::routes::dashboard::GetTopFiveOldVersion),
                    EDITION_ROUTE("Oke", edition::routes::dashboard::Oke))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
