// /2016/upload/...: the data upload and import.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct UploadController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(UploadController)
};

}  // namespace ed2016
