// /2016/saveconsider/...: the CEF consider settings.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct SaveConsiderController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(SaveConsiderController)
};

}  // namespace ed2016
