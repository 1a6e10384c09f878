// /2016/dblanding/...: the FTE resource grid. The routes are the live
// edition's, a failed count answering as a failure (see docs/sharing/maps.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/settings.h"

namespace ed2016 {

struct DBlandingController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(DBlandingController, EDITION_ROUTE("Default", edition::routes::DBlandingPage),
                    EDITION_ROUTE("GetAllColumn", edition::routes::GetAllColumn),
                    EDITION_ROUTE("GetData", edition::routes::GetFTEResourceData))
};

}  // namespace ed2016
