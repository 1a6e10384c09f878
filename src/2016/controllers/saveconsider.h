// /2016/saveconsider/...: the CEF consider list, one entry per business
// category (docs/sharing/settings.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/settings.h"

namespace ed2016 {

struct SaveConsiderController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(SaveConsiderController,
                    EDITION_ROUTE("Default", edition::routes::SaveConsiderPage),
                    EDITION_ROUTE("GetMasterSettingCEF", edition::routes::GetMasterSettingCEF),
                    EDITION_ROUTE("SaveMasterSettingCEF", edition::routes::SaveMasterSettingCEF))
};

}  // namespace ed2016
