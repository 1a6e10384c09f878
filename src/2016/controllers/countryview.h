// /2016/countryview/...: the country view.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct CountryViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(CountryViewController)
};

}  // namespace ed2016
