// /2016/upload/...: the data upload and import.
#pragma once

#include "2016/controllers/controller.h"
#include "2016/run/run.h"

namespace ed2016 {

struct UploadController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(UploadController,
                    EDITION_ROUTE("DoGenerate", run::DoGenerate),
                    EDITION_ROUTE("GetActiveGenerate", run::GetActiveGenerate))
};

}  // namespace ed2016
