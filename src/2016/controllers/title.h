// /2016/title/...: the master title grid. The routes are the live edition's
// (see docs/sharing/maps.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/settings.h"

namespace ed2016 {

struct TitleController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(TitleController, EDITION_ROUTE("Default", edition::routes::TitlePage),
                    EDITION_ROUTE("GetData", edition::routes::GetTitleData),
                    EDITION_ROUTE("GetAll", edition::routes::GetAllTitles))
};

}  // namespace ed2016
