// /2016/administration/default: the administration tabs page.
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/pages.h"

namespace ed2016 {

// Serves the administration tabs page through a single route, with the shared page body and the
// inherited controller base.
struct AdministrationController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(AdministrationController,
                    EDITION_ROUTE("Default", edition::routes::AdministrationPage))
};

}  // namespace ed2016
