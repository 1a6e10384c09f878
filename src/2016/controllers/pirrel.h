// /2016/pirrel/...: the developer's trial page over the raw records and
// "Heterogen". The routes are the live edition's, a failed fetch of GetAll
// answering as a failure (see docs/sharing/maps.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/settings.h"

namespace ed2016 {

struct PirrelController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(PirrelController, EDITION_ROUTE("Default", edition::routes::PirrelPage),
                    EDITION_ROUTE("GetData", edition::routes::PirrelGetData),
                    EDITION_ROUTE("GetFunct", edition::routes::PirrelGetFunct),
                    EDITION_ROUTE("GetAll", edition::routes::PirrelGetAll),
                    EDITION_ROUTE("GetCountryWithoutDistinct",
                                  edition::routes::PirrelGetCountryWithoutDistinct),
                    EDITION_ROUTE("GetGeomap", edition::routes::PirrelGetGeomap))
};

}  // namespace ed2016
